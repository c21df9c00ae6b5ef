#include "source.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace meshfile {

namespace {

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    int keep() {  // the descriptor stays open after this object
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

// A FIFO or a device: what it gives, up to its end. A writer that has not yet written is given
// a moment; a stream that gives nothing is an error, as an empty file would only be called
// empty when the reason is its writer.
std::string read_stream(const std::string& path, int fd) {
    constexpr int kPatienceMs = 2000;
    std::string text;
    char block[1 << 16];
    for (;;) {
        const ssize_t got = read(fd, block, sizeof block);
        if (got > 0) {
            text.append(block, static_cast<std::size_t>(got));
        } else if (got == 0) {
            if (text.empty()) fail_file(path, "it gives nothing to read: no writer, or one that wrote nothing");
            return text;
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            pollfd waiting{fd, POLLIN, 0};
            if (poll(&waiting, 1, kPatienceMs) == 0) fail_file(path, "its writer gives nothing to read");
        } else if (errno != EINTR) {
            fail_file(path, std::strerror(errno));
        }
    }
}

}  // namespace

Source::Source(std::string path) : path_(std::move(path)) {
    // O_NONBLOCK: opening a FIFO must not wait for a writer.
    Descriptor file(::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (file.get() < 0) fail_file(path_, std::strerror(errno));
    struct stat status {};
    if (fstat(file.get(), &status) != 0) fail_file(path_, std::strerror(errno));
    if (S_ISDIR(status.st_mode)) fail_file(path_, std::strerror(EISDIR));
    if (!S_ISREG(status.st_mode)) {
        read_ = read_stream(path_, file.get());
        data_ = read_.data();
        size_ = read_.size();
        return;
    }
    size_ = static_cast<std::size_t>(status.st_size);
    if (size_ == 0) return;
    mapping_ = mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, file.get(), 0);
    if (mapping_ == MAP_FAILED) {
        mapping_ = nullptr;
        fail_file(path_, std::strerror(errno));
    }
    madvise(mapping_, size_, MADV_SEQUENTIAL);
    data_ = static_cast<const char*>(mapping_);
    descriptor_ = file.keep();
}

Source::~Source() {
    if (mapping_ != nullptr) munmap(mapping_, size_);
    if (descriptor_ >= 0) close(descriptor_);
}

std::size_t Source::line_of(const char* p) const {
    return static_cast<std::size_t>(std::count(data_, std::min(p, end()), '\n')) + 1;
}

void Source::release(const char* begin, const char* end) const {
    if (mapping_ == nullptr) return;  // read into memory of our own: nothing to give back
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto first = (reinterpret_cast<std::uintptr_t>(std::max(begin, data_)) + page - 1) / page * page;
    const auto last = reinterpret_cast<std::uintptr_t>(std::min(end, this->end())) / page * page;
    if (first < last) madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
}

// The first stretch is searched where it lies, as the character is most often near. Beyond it,
// the file is read in blocks into memory of our own: a search may pass over gigabytes of
// elements, and reading them costs a sixth of touching them through the mapping (each page
// faulted in, then given back), and keeps none of them in the process's memory.
const char* Source::find(const char* p, char c) const {
    constexpr std::size_t kNear = 64 << 10, kBlock = 1 << 20;
    const auto in_place = [c](const char* from, const char* to) {
        const void* found = std::memchr(from, c, static_cast<std::size_t>(to - from));
        return found == nullptr ? to : static_cast<const char*>(found);
    };
    const char* near = p + std::min(kNear, static_cast<std::size_t>(end() - p));
    if (const char* found = in_place(p, near); found < near) return found;
    if (descriptor_ < 0) return in_place(near, end());  // read into memory already
    thread_local std::vector<char> block(kBlock);
    for (p = near; p < end();) {
        const ssize_t got = pread(descriptor_, block.data(), std::min(kBlock, static_cast<std::size_t>(end() - p)),
                                  static_cast<off_t>(p - data_));
        if (got <= 0) return in_place(p, end());  // the file shrank, or failed: what the mapping shows
        if (const void* found = std::memchr(block.data(), c, static_cast<std::size_t>(got)))
            return p + (static_cast<const char*>(found) - block.data());
        p += got;
    }
    return end();
}

const Source& Sources::open(const std::string& path, const Source* from) {
    std::string resolved = path;
    if (from != nullptr && !path.empty() && path.front() != '/') {
        const auto slash = from->path().rfind('/');
        if (slash != std::string::npos) resolved = from->path().substr(0, slash + 1) + path;
    }
    return sources_.emplace_back(std::move(resolved));
}

const Source* Sources::source_of(const char* p) const {
    for (const Source& source : sources_)
        if (source.holds(p) && source.size() > 0) return &source;
    return sources_.empty() ? nullptr : &sources_.front();
}

void Sources::release(const char* begin, const char* end) const {
    if (const Source* source = source_of(begin); source != nullptr && source->holds(end))
        source->release(begin, end);
}

std::string Sources::where(const char* p) const {
    const Source* source = source_of(p);
    if (source == nullptr) return "";
    return source->path() + ":" + std::to_string(source->line_of(p));
}

void Sources::fail(const char* p, const std::string& reason) const {
    throw ReadError(where(p) + ": " + reason);
}

void fail_file(const std::string& path, const std::string& reason) {
    throw ReadError(path + ": " + reason);
}

std::uint32_t Names::number_of(const std::string& name) {
    const auto [found, added] = numbers_.try_emplace(name, static_cast<std::uint32_t>(names_.size()));
    if (added) names_.push_back(name);
    return found->second;
}

}  // namespace meshfile
