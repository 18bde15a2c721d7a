/*
 * Asks the server a question at every new playback and sleeps in the answer's callback, which
 * holds up the libpulse thread that runs it.
 */
#include "support/platform/SlowSoundThread.h"

#include <pulse/pulseaudio.h>

#include <thread>

namespace orvane::test {

SlowSoundThread::SlowSoundThread(std::shared_ptr<SoundServer> server, Duration delay)
    : server_(std::move(server)), delay_(delay), listening_(server_->onNewPlayback([this](std::uint32_t) {
          questions_.push_back(pa_context_get_server_info(
              server_->context(),
              [](pa_context*, const pa_server_info*, void* self) {
                  std::this_thread::sleep_for(static_cast<SlowSoundThread*>(self)->delay_);
              },
              this));
      })) {}

SlowSoundThread::~SlowSoundThread() {
    // Listening ends before the lock is taken; cancelling then keeps late answers from reaching a
    // destroyed object.
    listening_.reset();
    const SoundServer::Lock lock(*server_);
    for (auto* question : questions_)
        if (question) {
            pa_operation_cancel(question);
            pa_operation_unref(question);
        }
}

} // namespace orvane::test
