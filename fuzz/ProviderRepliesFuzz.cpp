// Replies of the speech and summary providers. The first byte picks the reader; the rest is the reply.
#include "core/live/AlibabaRealtimeProtocol.h"
#include "core/post/AlibabaPostProtocol.h"
#include "core/post/GeminiPostProtocol.h"
#include "core/summary/ChatCompletion.h"
#include "core/summary/TitleGenerationProtocol.h"
#include "core/summary/TranscriptQuestion.h"

using namespace orvane;

namespace {

const PostChunkSpan span{{Uuid::random(), Uuid::random(), Uuid::random(), 1}, 16000 * 60, 16000 * 120};
const RealtimeOrigin origin{Uuid::random(), Uuid::random(), Uuid::random(), Uuid::random(), 1};

void read(std::uint8_t reader, std::string_view reply) {
    switch (reader % 8) {
    case 0:
        AlibabaRealtimeProtocol::decode(reply, origin);
        break;
    case 1:
        AlibabaPostProtocol::decode(reply, span);
        break;
    case 2:
        GeminiPostProtocol::decode(reply, span);
        break;
    case 3:
        GeminiPostProtocol::decodeManaged(reply, "job", span);
        break;
    case 4:
        GeminiPostProtocol::checkStatus(400 + reader / 8, reply, reader & 0x80);
        break;
    case 5:
        ChatCompletion::plainContent(reply, SummaryError::outputTruncated);
        break;
    case 6:
        TitleGenerationProtocol::decode(reply);
        break;
    default:
        TranscriptQuestion::decode(reply);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    try {
        read(data[0], {reinterpret_cast<const char*>(data + 1), size - 1});
    } catch (const std::exception&) {
        // Refusing a reply is what a reader should do with one it cannot use.
    }
    return 0;
}
