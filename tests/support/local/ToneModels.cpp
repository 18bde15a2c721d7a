/*
 * Generates model packages with a Python script, describes them in a catalogue, and answers
 * requests for their files. The constructor has to run the script first, since sizes and hashes
 * are taken from the files it leaves, and it writes the catalogue last, once all packages are in
 * it. serve() reads from the same folder, so the paths in the package URLs mirror its layout. The
 * functions at the end supply sounds and their PCM bytes.
 */
#include "support/local/ToneModels.h"

#include "base/Bytes.h"
#include "base/Json.h"
#include "base/Sha256.h"
#include "platform/audio/Pcm.h"
#include "platform/process/ChildProcess.h"

namespace orvane::test {

namespace {

constexpr AudioFormat speech{speechSampleRate, 1};
constexpr std::int64_t tarBlock = 512;

void run(const std::vector<std::string>& command) {
    if (ChildProcess(command).wait() != 0)
        throw std::runtime_error(command.front() + " failed");
}

// `name` is both the subfolder and the URL's path. The order of the files matters to
// archivedPackage(), which lays them out in the archive in turn.
ModelPackage loosePackage(const Path& folder, const std::string& name) {
    ModelPackage model;
    model.package = name;
    model.url = "https://models.test/" + name + "/";
    model.redirectHosts = {"*.cdn.test"};
    for (const char* file : {"encoder.int8.onnx", "decoder.onnx", "joiner.int8.onnx", "tokens.txt"}) {
        const std::string bytes = readFile(folder / name / file);
        model.files.push_back({file, std::ssize(bytes), sha256Hex(bytes), {}, {}});
    }
    return model;
}

// Works out where each file lies in the unpacked tar instead of reading it. A member is one header
// block, then its bytes filled up to whole blocks: a first file of 700 bytes starts at 512 and
// ends its blocks at 1536, so the next starts at 2048.
ModelPackage archivedPackage(const Path& folder, const std::string& name) {
    ModelPackage model = loosePackage(folder, name);
    const Path archive = folder / (name + ".tar.bz2");
    // With ustar and names this short, each member has a single header block, on which the offsets
    // rely. Running inside the package's folder keeps the folder out of the names.
    std::vector<std::string> command{"tar", "--format=ustar", "-cjf", archive, "-C", folder / name};
    std::int64_t position = 0;
    for (ModelFile& file : model.files) {
        command.push_back(file.name);
        file.offset = position + tarBlock;
        position = *file.offset + (file.size + tarBlock - 1) / tarBlock * tarBlock;
    }
    run(command);
    const std::string bytes = readFile(archive);
    model.url = "https://models.test/" + archive.filename().string();
    // Size and hash of the compressed archive, whereas those in `files` belong to the unpacked
    // files.
    model.archive = {std::ssize(bytes), sha256Hex(bytes)};
    return model;
}

// Needs the pocketsphinx test recordings installed on the machine.
Sound readSpeech(std::string_view number) {
    return readSound(
        fmt::format("/usr/share/pocketsphinx/test/data/librivox/sense_and_sensibility_01_austen_64kb-{}.wav", number));
}

} // namespace

ToneModels::ToneModels() {
    run({"/usr/bin/python3", ORVANE_SOURCE_DIR "/tests/support/tone_models.py", folder_.path()});
    catalogue.languagePack = loosePackage(folder_.path(), "streaming");
    catalogue.languagePack.rangeBytes = 4096;
    catalogue.models[std::string(rawValue(XASRModel::fast))] = archivedPackage(folder_.path(), "streaming");
    catalogue.models[std::string(rawValue(XASRModel::offline))] = archivedPackage(folder_.path(), "offline");
    replaceFile(catalogueFile(), encodeJson(catalogue));
}

std::string ToneModels::content(std::string_view target) const {
    // Drops the leading slash, because joining an absolute path would replace the folder:
    // "/streaming/tokens.txt" is read as "streaming/tokens.txt" within it.
    return readFile(folder_ / target.substr(1));
}

void ToneModels::serve(Peer& peer) const {
    const std::string bytes = content(peer.request().target), range = peer.request().header("Range");
    if (range.empty())
        return peer.respond(200, bytes);
    // Expects one range with both ends given. For "bytes=0-4095", stoul() reads 0 and stops at the
    // dash, then reads 4095; both ends are included, so 4096 bytes are sent.
    const std::size_t first = std::stoul(range.substr(range.find('=') + 1)),
                      last = std::stoul(range.substr(range.find('-') + 1));
    peer.respond(206, bytes.substr(first, last - first + 1),
                 {{"Content-Range", fmt::format("bytes {}-{}/{}", first, last, bytes.size())}});
}

// The 3400 Hz tone closes each sentence. The first runs from 0.5 to 1.3 seconds, the second from
// 3.3 to 4.1, and the whole lasts 4.4.
Sound twoToneSentences() {
    const Sound stop = tone(3400, 0.2, speech);
    return silence(0.5, speech) + tone(400, 0.3, speech) + tone(800, 0.3, speech) + stop + silence(2, speech) +
           tone(1400, 0.3, speech) + tone(2200, 0.3, speech) + stop + silence(0.3, speech);
}

Sound twoEnglishSentences() {
    return silence(2, speech) + readSpeech("0880") + silence(3, speech) + readSpeech("0930");
}

// Gives two bytes for each sample, so 16000 samples make 32000 bytes.
std::string pcm16Of(const Sound& sound) {
    return std::string(bytesOf(toPcm16(sound.samples)));
}

} // namespace orvane::test
