// A stand-in for the PDF extraction child: started as the child is ("--extract-pdf"), it then
// behaves as its next argument says, so the parent's waits, caps and kills can be tried on it.
#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "src/base/counting_allocator.h"

namespace {

constexpr int bad_usage = 64;

std::string drain_input() {
    std::string input;
    char piece[65536];
    while (true) {
        const ssize_t n = ::read(STDIN_FILENO, piece, sizeof piece);
        if (n <= 0) return input;
        input.append(piece, static_cast<std::size_t>(n));
    }
}

bool write_all(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

std::string file_bytes(const char* path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// A report of one page holding `text`.
std::string one_page_report(std::string_view text) {
    return "VLMPDF 3 text 1 0\npage 0 " + std::to_string(text.size()) + "\n" + std::string(text) + "\nend\n";
}

[[noreturn]] void wait_forever() {
    while (true) ::pause();
}

// The open descriptors and where standard error goes, as one line.
std::string descriptors() {
    std::string list;
    DIR* folder = ::opendir("/proc/self/fd");
    if (folder == nullptr) return "unknown";
    const int own = ::dirfd(folder);
    while (const dirent* entry = ::readdir(folder)) {
        const std::string name = entry->d_name;
        if (name == "." || name == ".." || name == std::to_string(own)) continue;
        list += (list.empty() ? "" : ",") + name;
    }
    ::closedir(folder);
    char target[256] = {};
    const ssize_t n = ::readlink("/proc/self/fd/2", target, sizeof target - 1);
    return "fds=" + list + " err=" + std::string(target, n > 0 ? static_cast<std::size_t>(n) : 0);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || std::string_view(argv[1]) != "--extract-pdf") return bad_usage;
    const std::string_view mode = argv[2];
    if (mode == "report" && argc >= 4) {
        drain_input();
        if (!write_all(file_bytes(argv[3]))) return 1;
        return argc >= 5 ? std::atoi(argv[4]) : 0;
    }
    if (mode == "echo") return write_all(one_page_report(drain_input())) ? 0 : 1;
    if (mode == "report-then-hang" && argc >= 4) {
        drain_input();
        write_all(file_bytes(argv[3]));
        ::close(STDOUT_FILENO);
        wait_forever();
    }
    if (mode == "hang") wait_forever();
    if (mode == "flood") {
        const std::string piece(65536, 'x');
        while (write_all(piece)) {
        }
        return 1;
    }
    if (mode == "allocate") {
        // As the real child: over its cap the allocator ends the process.
        vellumary::CountingAllocator::set_cap(64 * 1024 * 1024);
        std::vector<std::string> held;
        while (true) held.emplace_back(1024 * 1024, 'a');
    }
    if (mode == "silent-exit" && argc >= 4) {
        drain_input();
        return std::atoi(argv[3]);
    }
    if (mode == "close-input" && argc >= 4) {
        ::close(STDIN_FILENO);
        return write_all(file_bytes(argv[3])) ? 0 : 1;
    }
    if (mode == "descriptors") {
        drain_input();
        return write_all(one_page_report(descriptors())) ? 0 : 1;
    }
    return bad_usage;
}
