#pragma once
// A thread-safe line logger. Every line starts with the local time as "YYYY/MM/DD hh:mm:ss ";
// a line without a final newline gets one. A discarding logger writes nothing.
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace zaklad {

class Loger {
 public:
  // Discards everything.
  static std::shared_ptr<Loger> Zahod();
  // Appends to an open file descriptor, which the logger then owns and closes.
  static std::shared_ptr<Loger> NaDeskriptor(int fd);
  // Appends to a stream the logger does not own (stderr in tests and tools).
  static std::shared_ptr<Loger> NaProud(std::FILE* proud);

  ~Loger();
  Loger(const Loger&) = delete;
  Loger& operator=(const Loger&) = delete;

  bool Zahadzuje() const { return fd_ < 0 && proud_ == nullptr; }
  void Pis(std::string_view riadok);
  template <class... A>
  void Pisf(fmt::format_string<A...> f, A&&... a) {
    if (!Zahadzuje()) Pis(fmt::format(f, std::forward<A>(a)...));
  }

 private:
  Loger() = default;
  std::mutex mu_;
  int fd_ = -1;
  std::FILE* proud_ = nullptr;
};

// The local time prefix "YYYY/MM/DD hh:mm:ss " of now.
std::string PredponaLogu();

}  // namespace zaklad
