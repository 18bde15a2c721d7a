/*
 * Turns libpulse's answers about sources, sinks and sink inputs into plain values, and decides
 * which playbacks count as another program's. Each listing takes the server's lock, hands a local
 * to a callback through its void pointer, and reads it only after complete() has waited for the
 * answer. Playbacks and outputs are listed after the modules that record a monitor, since only
 * those tell a loopback from a module's other playback. The calls meant for callbacks apply the
 * same rules, but neither take the lock nor wait.
 */
#include "platform/sound/SoundDevices.h"

#include <pulse/pulseaudio.h>

#include <algorithm>

namespace orvane {

namespace {

constexpr int highestRate = 192'000;
constexpr int ordinaryRate = 48'000;

// A missing key gives null, from which no std::string may be made, so it becomes an empty string
// that callers can compare.
std::string property(const pa_proplist* properties, const char* key) {
    const char* value = pa_proplist_gets(properties, key);
    return value ? value : "";
}

void addMicrophone(pa_context*, const pa_source_info* source, int, void* list) {
    if (!source || source->monitor_of_sink != PA_INVALID_INDEX)
        return;
    // A rate above the highest is replaced, not clamped: 384000 becomes 48000, while 96000 stays.
    // Of six channels the first two are kept with their positions, and a mono source stays mono.
    const auto rate = static_cast<int>(source->sample_spec.rate);
    const int channels = std::min<int>(source->channel_map.channels, 2);
    static_cast<std::vector<Microphone>*>(list)->push_back(
        {.id = source->name,
         .name = source->description ? source->description : source->name,
         .format = {rate <= highestRate ? rate : ordinaryRate, channels},
         .channelPositions = {source->channel_map.map, source->channel_map.map + channels}});
}

void readDefaultSource(pa_context*, const pa_server_info* server, void* name) {
    if (server && server->default_source_name)
        *static_cast<std::string*>(name) = server->default_source_name;
}

// An equaliser or another virtual output plays again what programs have played into it, ourselves included, and so
// does a loopback from an output's monitor, which copies one output to another.
bool isRelay(const pa_sink_input_info& input, const MonitorReaders& readers) {
    // That a module plays is not enough for the last test: it must record a monitor too, so a
    // module that plays anything else still counts as a playback.
    return property(input.proplist, PA_PROP_MEDIA_ROLE) == "filter" ||
           pa_proplist_contains(input.proplist, "node.link-group") ||
           (isModulePlayback(input) && readers.reads(input.owner_module));
}

std::optional<Playback> playbackIn(pa_context* context, const pa_sink_input_info& input,
                                   const MonitorReaders& readers) {
    // The client index finds only the streams of this very connection; the application id also
    // finds those that another connection of this program opened.
    if (input.client == pa_context_get_index(context) || isRelay(input, readers) ||
        property(input.proplist, PA_PROP_APPLICATION_ID) == SoundServer::applicationID)
        return std::nullopt;
    SoundApplication application{property(input.proplist, PA_PROP_APPLICATION_NAME),
                                 property(input.proplist, PA_PROP_APPLICATION_PROCESS_BINARY)};
    if (application.name.empty())
        application.name = property(input.proplist, PA_PROP_MEDIA_NAME);
    return Playback{input.index, std::move(application), input.corked != 0, input.sink};
}

struct Listing {
    const MonitorReaders& readers;
    std::vector<Playback> playbacks;
};

// libpulse calls once for each item and once more with a null one at the end of the list, which
// must add nothing.
void addPlayback(pa_context* context, const pa_sink_input_info* input, int, void* listing) {
    auto& [readers, list] = *static_cast<Listing*>(listing);
    if (auto playback = input ? playbackIn(context, *input, readers) : std::nullopt)
        list.push_back(std::move(*playback));
}

// Below this the monitor holds too little of the sound to give it back.
constexpr float leastMonitorGain = 1e-3f;

void addOutput(pa_context*, const pa_sink_info* sink, int, void* list) {
    if (sink && sink->monitor_source_name)
        static_cast<std::vector<Output>*>(list)->push_back(
            {.index = sink->index, .monitor = sink->monitor_source_name, .monitorGain = monitorGainOf(*sink)});
}

struct OutputListing {
    const MonitorReaders& readers;
    std::vector<Output> outputs;
};

// What playbackIn() leaves out is ours or a relay, and marks its output. The outputs must have
// been listed before, since an input whose sink is not among them is passed over.
void notePlaysOurs(pa_context* context, const pa_sink_input_info* input, int, void* listing) {
    auto& [readers, outputs] = *static_cast<OutputListing*>(listing);
    if (!input || playbackIn(context, *input, readers))
        return;
    if (const auto output = std::ranges::find(outputs, input->sink, &Output::index); output != outputs.end())
        output->playsOurs = true;
}

void answered(MonitorReaders& readers) {
    if (--readers.unanswered == 0 && readers.answered)
        readers.answered();
}

// A nonzero `end` is the end of the list or an error. Both count as the answer, so that a failed
// listing does not keep `answered` from being called.
void addRecorded(pa_context*, const pa_source_output_info* stream, int end, void* readers) {
    auto& gathered = *static_cast<MonitorReaders*>(readers);
    if (end != 0)
        return answered(gathered);
    if (stream && stream->owner_module != PA_INVALID_INDEX)
        gathered.recorded.emplace_back(stream->owner_module, stream->source);
}

void addMonitor(pa_context*, const pa_source_info* source, int end, void* readers) {
    auto& gathered = *static_cast<MonitorReaders*>(readers);
    if (end != 0)
        return answered(gathered);
    if (source && source->monitor_of_sink != PA_INVALID_INDEX)
        gathered.monitors.push_back(source->index);
}

// The callbacks write to a local here, which is sound because complete() returns only when the
// operation is done, and cancels it if the wait throws.
MonitorReaders monitorReaders(const SoundServer& server, const SoundServer::Lock& lock) {
    MonitorReaders readers;
    server.complete(lock, pa_context_get_source_output_info_list(server.context(), addRecorded, &readers));
    server.complete(lock, pa_context_get_source_info_list(server.context(), addMonitor, &readers));
    return readers;
}

} // namespace

// A device's own volume is applied after its monitor, but for what the server makes up in software beside it, and a
// mute silences the monitor too.
MonitorGain monitorGainOf(const pa_sink_info& sink) {
    if (sink.mute)
        return std::nullopt;
    if (sink.flags & PA_SINK_HW_VOLUME_CTRL)
        return std::array{1.0f, 1.0f};
    pa_channel_map stereo;
    pa_channel_map_init_stereo(&stereo);
    // The remap works in place, so it is given a copy. Where it fails, both channels get the
    // average of the sink's own volumes.
    pa_cvolume volume = sink.volume;
    if (!pa_cvolume_remap(&volume, &sink.channel_map, &stereo))
        pa_cvolume_set(&volume, 2, pa_cvolume_avg(&sink.volume));
    // The linear value is the cube of the volume: 50% gives 0.125, and 5% gives 0.000125, which is
    // below the least gain. One channel below it is enough for there to be no gain at all.
    const std::array gain{static_cast<float>(pa_sw_volume_to_linear(volume.values[0])),
                          static_cast<float>(pa_sw_volume_to_linear(volume.values[1]))};
    if (std::ranges::min(gain) < leastMonitorGain)
        return std::nullopt;
    return gain;
}

// Where module 7 records source 3, and 3 is among the monitors, this is true for 7. It needs both
// lists, so it may say false too early while an answer is still to come.
bool MonitorReaders::reads(std::uint32_t module) const {
    return std::ranges::any_of(recorded, [&](const auto& stream) {
        return stream.first == module && std::ranges::find(monitors, stream.second) != monitors.end();
    });
}

// Both callbacks keep the address of `readers`, which must stay where it is until the operations
// have finished or been cancelled. libpulse gives a null operation for a request that it could not
// make, and then that answer never counts.
std::array<pa_operation*, 2> askMonitorReaders(const SoundServer& server, const SoundServer::Lock&,
                                               MonitorReaders& readers) {
    return {pa_context_get_source_output_info_list(server.context(), addRecorded, &readers),
            pa_context_get_source_info_list(server.context(), addMonitor, &readers)};
}

bool isModulePlayback(const pa_sink_input_info& input) {
    return input.client == PA_INVALID_INDEX && input.owner_module != PA_INVALID_INDEX;
}

std::optional<Microphone> findMicrophone(const SoundServer& server, const std::optional<std::string>& preferred) {
    std::vector<Microphone> microphones;
    std::string defaultID;
    const SoundServer::Lock lock(server);
    server.complete(lock, pa_context_get_server_info(server.context(), readDefaultSource, &defaultID));
    server.complete(lock, pa_context_get_source_info_list(server.context(), addMicrophone, &microphones));
    // With no preferred id the default is merely tried twice. The default may be the monitor of an
    // output, which is not in the list; then the first microphone listed is taken.
    for (const auto& id : {preferred.value_or(defaultID), defaultID})
        if (const auto found = std::ranges::find(microphones, id, &Microphone::id); found != microphones.end())
            return *found;
    return microphones.empty() ? std::nullopt : std::optional(microphones.front());
}

std::vector<Playback> playbacks(const SoundServer& server) {
    const SoundServer::Lock lock(server);
    // The lock is let go while complete() waits, so the two listings can be of slightly different
    // moments.
    const auto readers = monitorReaders(server, lock);
    Listing listing{readers, {}};
    server.complete(lock, pa_context_get_sink_input_info_list(server.context(), addPlayback, &listing));
    return std::move(listing.playbacks);
}

std::optional<Playback> playbackOf(const SoundServer& server, const pa_sink_input_info& input,
                                   const MonitorReaders& readers) {
    return playbackIn(server.context(), input, readers);
}

std::vector<Output> outputs(const SoundServer& server) {
    const SoundServer::Lock lock(server);
    const auto readers = monitorReaders(server, lock);
    OutputListing listing{readers, {}};
    server.complete(lock, pa_context_get_sink_info_list(server.context(), addOutput, &listing.outputs));
    server.complete(lock, pa_context_get_sink_input_info_list(server.context(), notePlaysOurs, &listing));
    // Nothing waits from here on, so the lock keeps callbacks out and the changes and news of all
    // outputs are of one moment.
    for (auto& output : listing.outputs) {
        output.changedAt = server.outputChangedAt(lock, output.index);
        output.news = server.outputNews(lock, output.index);
    }
    // A member of a local is not moved by itself on return, so this spares a copy of the list.
    return std::move(listing.outputs);
}

} // namespace orvane
