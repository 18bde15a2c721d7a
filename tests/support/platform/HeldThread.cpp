/*
 * Holds a thread of another process with ptrace and a breakpoint. The function's address comes
 * from the symbol tables of the files mapped into the process; the constructor stops the thread
 * and puts the breakpoint there, reach() runs the thread into it and takes it out again, and
 * release() detaches. The kernel ties a traced thread to the thread that attached to it, which is
 * why the calls must not come from different threads.
 */
#include "support/platform/HeldThread.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <span>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

namespace orvane::test {

namespace {

constexpr auto longestWait = std::chrono::seconds(60);

[[noreturn]] void fail(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

// A peek returns the word it read, which may itself be -1. Clearing errno first is what tells such
// a word from a failure.
long traced(__ptrace_request request, pid_t thread, std::uintptr_t address = 0, long data = 0) {
    errno = 0;
    const long result = ptrace(request, thread, address, data);
    if (result == -1 && errno != 0)
        fail("ptrace");
    return result;
}

// A file of the running program, its own or a library's, and where it lies in the program's memory.
struct MappedFile {
    std::string path;
    std::uintptr_t start = 0;
};

// Keeps the mappings that begin at the start of a file, since addresses in the file are counted
// from there. A line "7f1200000000-7f1200028000 r--p 00000000 ..." gives the start 0x7f1200000000;
// entries such as [heap] have no path that begins with a slash.
std::vector<MappedFile> filesOf(pid_t process) {
    std::vector<MappedFile> files;
    std::ifstream maps("/proc/" + std::to_string(process) + "/maps");
    for (std::string line; std::getline(maps, line);) {
        std::istringstream fields(line);
        std::string range;
        std::string rights;
        std::string offset;
        std::string device;
        std::string inode;
        std::string path;
        fields >> range >> rights >> offset >> device >> inode >> path;
        if (path.starts_with('/') && std::stoull(offset, nullptr, 16) == 0)
            files.push_back({path, std::stoull(range.substr(0, range.find('-')), nullptr, 16)});
    }
    return files;
}

// The address of the function whose mangled name begins with `symbol` in `file`, if it is there.
std::optional<std::uintptr_t> addressIn(const MappedFile& file, std::string_view symbol) {
    const int descriptor = open(file.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        return std::nullopt;
    struct stat status{};
    fstat(descriptor, &status);
    const auto size = static_cast<std::size_t>(status.st_size);
    // A file too short for an ELF header is not mapped, so the header can be read below. The
    // mapping outlives the descriptor, which is closed at once.
    void* mapped = size >= sizeof(Elf64_Ehdr) ? mmap(nullptr, size, PROT_READ, MAP_PRIVATE, descriptor, 0) : MAP_FAILED;
    close(descriptor);
    if (mapped == MAP_FAILED)
        return std::nullopt;
    const auto* bytes = static_cast<const std::byte*>(mapped);
    const auto& header = *reinterpret_cast<const Elf64_Ehdr*>(bytes);
    std::optional<std::uintptr_t> found;
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) == 0 && header.e_ident[EI_CLASS] == ELFCLASS64) {
        const std::span sections(reinterpret_cast<const Elf64_Shdr*>(bytes + header.e_shoff), header.e_shnum);
        const std::span segments(reinterpret_cast<const Elf64_Phdr*>(bytes + header.e_phoff), header.e_phnum);
        for (const auto& section : sections) {
            // This is the full symbol table, not the one for dynamic linking, so functions
            // internal to a file are found too. A stripped file has none and gives no address.
            if (section.sh_type != SHT_SYMTAB)
                continue;
            const auto* names = reinterpret_cast<const char*>(bytes + sections[section.sh_link].sh_offset);
            const std::span symbols(reinterpret_cast<const Elf64_Sym*>(bytes + section.sh_offset),
                                    section.sh_size / sizeof(Elf64_Sym));
            for (const auto& each : symbols)
                if (ELF64_ST_TYPE(each.st_info) == STT_FUNC && each.st_value != 0 &&
                    std::string_view(names + each.st_name).starts_with(symbol)) {
                    // With only the beginning of a name given, several functions may match, as
                    // overloads do. Holding a wrong one would mislead the test, so this throws
                    // instead of choosing.
                    if (found)
                        throw std::runtime_error("more than one function is " + std::string(symbol));
                    found = each.st_value;
                }
        }
        // The values count from the file's first segment, which a program or library that may lie anywhere puts
        // where it is loaded.
        std::uintptr_t lowest = UINTPTR_MAX;
        for (const auto& segment : segments)
            if (segment.p_type == PT_LOAD)
                lowest = std::min<std::uintptr_t>(lowest, segment.p_vaddr & ~(segment.p_align - 1));
        // For a file loaded at 0x7f1200000000 whose lowest segment is at 0, the value 0x1234
        // becomes 0x7f1200001234. A program with fixed addresses (ET_EXEC) already has the final
        // value.
        if (found && header.e_type == ET_DYN)
            *found += file.start - lowest;
    }
    munmap(mapped, size);
    return found;
}

// The address of the function whose mangled name begins with `symbol`, in the running program or its libraries.
std::uintptr_t addressOf(pid_t process, std::string_view symbol) {
    std::vector<std::string> looked;
    for (const auto& file : filesOf(process)) {
        // A file may be mapped from its start more than once; the first mapping is the one used.
        if (std::ranges::find(looked, file.path) != looked.end())
            continue;
        looked.push_back(file.path);
        if (const auto address = addressIn(file, symbol))
            return *address;
    }
    throw std::runtime_error("no function is " + std::string(symbol));
}

} // namespace

// The kernel keeps 15 characters of a thread's name, so a longer `name` matches nothing and
// throws.
pid_t HeldThread::named(pid_t process, const std::string& name) {
    std::vector<pid_t> found;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(process) + "/task")) {
        std::string comm;
        std::getline(std::ifstream(task.path() / "comm"), comm);
        if (comm == name)
            found.push_back(std::stoi(task.path().filename()));
    }
    if (found.size() != 1)
        throw std::runtime_error(std::to_string(found.size()) + " threads are named " + name);
    return found.front();
}

// The address is looked up before attaching, so an unknown symbol leaves the thread untouched.
// Seizing does not stop a thread; the interrupt does, and memory can be read and written only once
// the stop has been seen. The thread is left stopped with the breakpoint set, for reach() to run
// it.
HeldThread::HeldThread(pid_t process, pid_t thread, const std::string& symbol)
    : thread_(thread), address_(addressOf(process, symbol)) {
    traced(PTRACE_SEIZE, thread_);
    attached_ = true;
    traced(PTRACE_INTERRUPT, thread_);
    int status = 0;
    waitForStop(status);
    original_ = traced(PTRACE_PEEKTEXT, thread_, address_);
    // 0xcc is the one-byte breakpoint instruction of x86. Memory is written a word at a time, so
    // the other seven bytes go back as they were: a word ending in 55 now ends in cc. The lowest
    // byte is the first in memory, where the function begins.
    traced(PTRACE_POKETEXT, thread_, address_, (original_ & ~0xffL) | 0xcc);
    armed_ = true;
}

HeldThread::~HeldThread() {
    try {
        if (attached_)
            release();
    } catch (const std::exception&) {
        // The thread has gone with its process.
    }
}

// Runs the thread from stop to stop until the one that the breakpoint made, and returns with the
// thread still stopped.
void HeldThread::reach() {
    traced(PTRACE_CONT, thread_);
    while (true) {
        int status = 0;
        waitForStop(status);
        user_regs_struct registers{};
        traced(PTRACE_GETREGS, thread_, 0, reinterpret_cast<long>(&registers));
        const int signal = WSTOPSIG(status);
        // The bits above the stop signal are set for ptrace's own stops, which may also show
        // SIGTRAP and must not be taken for the breakpoint.
        const bool event = (status >> 16) != 0;
        // The processor has already moved past the breakpoint byte: for a function at 0x1000, rip
        // is 0x1001.
        if (signal == SIGTRAP && !event && registers.rip - 1 == address_) {
            // Both steps are needed: the first byte is put back, and rip is set back onto it, so
            // that the thread later runs the whole instruction and not its tail.
            traced(PTRACE_POKETEXT, thread_, address_, original_);
            armed_ = false;
            registers.rip = address_;
            traced(PTRACE_SETREGS, thread_, 0, reinterpret_cast<long>(&registers));
            return;
        }
        // A stop of the whole process, or a signal for the thread, which it is given.
        traced(PTRACE_CONT, thread_, 0, event ? 0 : signal);
    }
}

void HeldThread::release() {
    // A breakpoint left behind would raise SIGTRAP with no tracer to take it, which ends the
    // process.
    if (armed_)
        traced(PTRACE_POKETEXT, thread_, address_, original_);
    armed_ = false;
    // Cleared before the detach, so that the destructor does not try again when the detach throws.
    attached_ = false;
    traced(PTRACE_DETACH, thread_);
}

void HeldThread::waitForStop(int& status) const {
    const auto deadline = std::chrono::steady_clock::now() + longestWait;
    while (true) {
        // __WALL makes waitpid accept threads that are not the first of their process. It returns
        // at once, so that the loop can keep to its deadline.
        const pid_t stopped = waitpid(thread_, &status, __WALL | WNOHANG);
        if (stopped < 0)
            fail("waitpid");
        if (stopped == thread_ && WIFSTOPPED(status))
            return;
        if (stopped == thread_)
            throw std::runtime_error("the held thread has ended");
        if (std::chrono::steady_clock::now() > deadline)
            throw std::runtime_error("the thread never stopped");
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

} // namespace orvane::test
