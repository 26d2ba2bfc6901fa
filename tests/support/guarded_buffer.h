// A buffer fenced by inaccessible pages on both sides, so that a read or a
// write outside it faults at once, even without AddressSanitizer.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace korvandel::testing_support {

// `size` usable bytes that end exactly where an inaccessible page begins,
// with another inaccessible page before the page they start in.
class GuardedBuffer {
 public:
  explicit GuardedBuffer(size_t size) : size_(size) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t data_pages = (size + page - 1) / page + 1;
    mapped_size_ = (data_pages + 2) * page;
    void* p =
        mmap(nullptr, mapped_size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return;
    mapping_ = static_cast<uint8_t*>(p);
    end_ = mapping_ + (data_pages + 1) * page;
    if (mprotect(mapping_, page, PROT_NONE) != 0 || mprotect(end_, page, PROT_NONE) != 0) {
      munmap(mapping_, mapped_size_);
      mapping_ = nullptr;
      return;
    }
    data_ = end_ - size;
  }
  // A buffer holding a copy of `bytes`.
  explicit GuardedBuffer(const std::vector<uint8_t>& bytes) : GuardedBuffer(bytes.size()) {
    if (data_ != nullptr && !bytes.empty()) std::memcpy(data_, bytes.data(), bytes.size());
  }
  ~GuardedBuffer() {
    if (mapping_ != nullptr) munmap(mapping_, mapped_size_);
  }
  GuardedBuffer(const GuardedBuffer&) = delete;
  GuardedBuffer& operator=(const GuardedBuffer&) = delete;

  bool ok() const { return mapping_ != nullptr; }
  uint8_t* data() const { return data_; }
  size_t size() const { return size_; }
  // The first inaccessible byte, right after the usable ones.
  uint8_t* end() const { return end_; }
  std::vector<uint8_t> bytes(size_t count) const { return {data_, data_ + count}; }
  // Copies `bytes` so that their last byte is the buffer's last usable one.
  const uint8_t* place_at_end(const std::vector<uint8_t>& bytes) const {
    uint8_t* const begin = end_ - bytes.size();
    if (!bytes.empty()) std::memcpy(begin, bytes.data(), bytes.size());
    return begin;
  }

 private:
  size_t size_;
  size_t mapped_size_ = 0;
  uint8_t* mapping_ = nullptr;
  uint8_t* data_ = nullptr;
  uint8_t* end_ = nullptr;
};

}  // namespace korvandel::testing_support
