/*
 * Gives the benchmarks their timers, memory readings and printed rows. Wall time comes from the
 * system clock, processor time from getrusage, and waits and memory from text under /proc/self. A
 * measurement is the difference of two readings or the best of several runs, and the code itself
 * keeps nothing between calls. Only the memory peak lasts, held by the kernel until it is reset.
 */
#include "support/Bench.h"

#include "base/Clock.h"
#include "base/Numbers.h"
#include "base/Text.h"
#include "platform/files/Files.h"
#include "platform/process/ChildProcess.h"

#include <fmt/format.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>

namespace orvane::bench {

namespace {

// Children count only once they have ended and been waited for, so `work` that starts a program
// must also wait for it, as runProgram() does.
double cpuSecondsSoFar() {
    double total = 0;
    for (const auto who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
        rusage usage{};
        getrusage(who, &usage);
        for (const auto& time : {usage.ru_utime, usage.ru_stime})
            total += static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
    }
    return total;
}

double statusMegabytes(std::string_view key) {
    const auto status = readFile("/proc/self/status");
    const auto words = text::splitWords(status);
    // The number is the word after its key, in kB: "VmRSS: 51200 kB" gives 50. The key needs its
    // colon to match.
    return parseNumber<double>(*std::next(std::ranges::find(words, key))).value() / 1024;
}

void printRow(std::string_view what, const std::string& figures, bool met) {
    fmt::print("{:<52} {}  {}\n", what, figures, met ? "ok" : "MISSED");
    std::fflush(stdout);
}

} // namespace

double fastest(int runs, const std::function<void()>& work) {
    auto best = Duration::max();
    for (int run = 0; run < runs; ++run) {
        const auto start = systemClock()->now();
        work();
        best = std::min(best, systemClock()->now() - start);
    }
    return toSeconds(best);
}

double processorWaitOf(int thread) {
    // The time on a processor, then the time waiting for one, in nanoseconds.
    const auto stat = readFile(fmt::format("/proc/self/task/{}/schedstat", thread));
    const auto words = text::splitWords(stat);
    return parseNumber<double>(words.at(1)).value() / 1e9;
}

double runnableSeconds(const std::function<void()>& work) {
    const auto self = gettid();
    const double waited = processorWaitOf(self);
    const double seconds = fastest(1, work);
    // If 2.0 s pass while the wait grows from 0.5 s to 0.8 s, this gives 1.7 s. The two figures
    // come from different sources, so a tiny result could fall below zero.
    return std::max(0.0, seconds - (processorWaitOf(self) - waited));
}

double cpuSeconds(const std::function<void()>& work) {
    const double start = cpuSecondsSoFar();
    work();
    return cpuSecondsSoFar() - start;
}

std::string runProgram(const std::vector<std::string>& arguments) {
    ChildProcess child(arguments, {.pipeOutput = true});
    // Read before the wait: a child that has filled the pipe blocks until someone reads, and would
    // never end.
    auto output = child.readOutput();
    if (child.wait() != 0)
        throw std::runtime_error(fmt::format("{} failed", fmt::join(arguments, " ")));
    return output;
}

// One minute, repeated: encoding a whole hour would take longer than all the measurements.
Path makeHourOfNoise(const Path& file, int channels) {
    const auto minute = file.parent_path() / ("minute-of-" + file.filename().native());
    runProgram({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "anoisesrc=d=60:c=pink:r=48000:a=0.3", "-ac",
                std::to_string(channels), minute});
    // One pass and 59 repeats make 60 minutes.
    runProgram({"ffmpeg", "-v", "error", "-stream_loop", "59", "-i", minute, "-c", "copy", file});
    return file;
}

double memoryMegabytes() {
    return statusMegabytes("VmRSS:");
}

double peakMemoryMegabytes() {
    return statusMegabytes("VmHWM:");
}

void resetPeakMemory() {
    // Writing 5 lowers the peak to the present resident size, so later readings leave out earlier
    // peaks.
    FileDescriptor::open("/proc/self/clear_refs", O_WRONLY).write("5");
}

void reportRatio(std::string_view what, double oursSeconds, double referenceSeconds, double targetRatio) {
    const double ratio = oursSeconds / referenceSeconds;
    printRow(what,
             fmt::format("ours {:8.3f} s  reference {:8.3f} s  ratio {:5.2f}  (at most {})", oursSeconds,
                         referenceSeconds, ratio, targetRatio),
             ratio <= targetRatio);
}

void reportLimit(std::string_view what, double value, double limit, std::string_view unit) {
    printRow(what, fmt::format("ours {:8.1f} {}  (at most {} {})", value, unit, limit, unit), value <= limit);
}

} // namespace orvane::bench
