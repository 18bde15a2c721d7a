#include "support/Recording.h"

#include "base/Bytes.h"
#include "base/Clock.h"
#include "support/Bench.h"

#include <fmt/core.h>
#include <malloc.h>

#include <cmath>
#include <ctime>
#include <fstream>
#include <random>
#include <thread>

namespace orvane::bench {

namespace {

// Audio that comes this fast gets ahead of the encoder, as a meeting's never does. The processor time counts here,
// but the wait is no part of stopping.
void waitForEncoder() {
    while (cpuSeconds([] { std::this_thread::sleep_for(500ms); }) > 0.02) {
    }
}

// Of the last wait of each keepPace(): the polls of an idle recorder, which the ratio leaves out as it leaves out the
// time. And the feed's own looks at the threads.
double pacingSeconds = 0;

double threadCpuSeconds() {
    timespec time{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &time);
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_nsec) / 1e9;
}

// Whether a thread of this process waits for the disk, as the seals behind a recording do while it flushes. Such a
// recorder uses no processor but is not idle: a recording heard in real time gives the disk the two seconds it waits
// for, and a feed that took it for idle would run ahead of the disk and fill the queues.
bool waitsForDisk() {
    const auto start = threadCpuSeconds();
    bool waits = false;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream stat(task.path() / "stat");
        std::string line;
        std::getline(stat, line);
        // The state follows the thread's name, which is in parentheses and may hold any character.
        const auto name = line.rfind(") ");
        waits = waits || (name != std::string::npos && name + 2 < line.size() && line[name + 2] == 'D');
    }
    pacingSeconds += threadCpuSeconds() - start;
    return waits;
}

} // namespace

void keepPace() {
    while (true) {
        if (waitsForDisk()) {
            std::this_thread::sleep_for(20ms);
            continue;
        }
        if (const auto used = cpuSeconds([] { std::this_thread::sleep_for(20ms); }); used <= 0.001 && !waitsForDisk()) {
            pacingSeconds += used;
            return;
        }
    }
}

std::vector<float> speechLoop(int channels, int voice) {
    std::minstd_rand random(static_cast<unsigned>(voice));
    std::uniform_real_distribution<float> noise(-0.01f, 0.01f);
    std::vector<float> samples;
    for (int frame = 0; frame < recordingRate * loopSeconds; ++frame) {
        const double time = static_cast<double>(frame) / recordingRate;
        const double speech = std::sin(1100 * voice * time + 60 * std::sin(3 * time)) * std::sin(9 * time);
        for (int channel = 0; channel < channels; ++channel)
            samples.push_back(static_cast<float>(0.3 * speech) + noise(random));
    }
    return samples;
}

double referenceEncoding(const TemporaryFolder& folder, std::span<const float> loop, int channels) {
    const auto raw = folder / "loop.f32";
    replaceFile(raw, bytesOf(loop));
    return cpuSeconds([&] {
        runProgram({"ffmpeg", "-y", "-v", "error", "-stream_loop", std::to_string(recordedSeconds / loopSeconds - 1),
                    "-f", "f32le", "-ar", std::to_string(recordingRate), "-ac", std::to_string(channels), "-i", raw,
                    "-c:a", "aac", "-b:a", fmt::format("{}k", 64 * channels), folder / "reference.m4a"});
    });
}

void measureRecording(std::string_view what, double reference, const std::function<void()>& playLoop,
                      const std::function<void()>& save) {
    double saving = 0;
    const auto cpu = cpuSeconds([&] {
        // The first minute loads the codecs.
        playLoop();
        // The recorder hands back the memory that it frees, so the pages that earlier work freed must go first, or
        // its growth would hide in them.
        malloc_trim(0);
        resetPeakMemory();
        const auto memoryBefore = memoryMegabytes();
        for (int played = loopSeconds; played < recordedSeconds; played += loopSeconds)
            playLoop();
        waitForEncoder();
        reportLimit(fmt::format("{}: memory growth", what), peakMemoryMegabytes() - memoryBefore, 20, "MB");
        saving = fastest(1, save);
    });
    reportRatio(fmt::format("{}: processor time / ffmpeg", what), cpu - pacingSeconds, reference, 1.5);
    reportRatio(fmt::format("{}: stop to saved / ffmpeg", what), saving, reference, 0.25);
}

} // namespace orvane::bench
