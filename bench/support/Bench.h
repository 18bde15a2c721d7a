#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// Speed is stated as a ratio to a reference that is measured in the same run, so that it means the same on any
// machine. A miss is printed; it does not fail the run.
namespace orvane::bench {

// The wall-clock seconds of the fastest of `runs` calls.
double fastest(int runs, const std::function<void()>& work);

// The wall-clock seconds of `work` on this thread, without those in which it waited for a processor: on a busy machine
// they measure the machine, not the work. Waits for the disk or for a lock still count.
double runnableSeconds(const std::function<void()>& work);
// The seconds that the thread `thread` of this process has waited for a processor so far.
double processorWaitOf(int thread);

// The processor seconds that this process and its finished children spend during `work`.
double cpuSeconds(const std::function<void()>& work);

// Runs a reference program to its end, and throws when it fails. Gives its standard output.
std::string runProgram(const std::vector<std::string>& arguments);

// Writes an hour of noise at 48 kHz in the form that the extension names, and returns `file`.
std::filesystem::path makeHourOfNoise(const std::filesystem::path& file, int channels = 1);

// This process's resident memory, now and at its highest since the last reset.
double memoryMegabytes();
double peakMemoryMegabytes();
void resetPeakMemory();

// Both print one row of the table.
void reportRatio(std::string_view what, double oursSeconds, double referenceSeconds, double targetRatio);
void reportLimit(std::string_view what, double value, double limit, std::string_view unit);

} // namespace orvane::bench
