#pragma once
// The standard-error writer of one plug-in process: pieces in, whole lines out to the host log
// as "[id] line". An incomplete line waits for the rest; one that reaches kMaxRiadok bytes
// without a line feed is logged as it is and the buffer starts over, so a plug-in that never
// ends its lines cannot make the host hold an ever-growing buffer.
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "zaklad/loger.h"

namespace pluginy {

class zapisovacLogu {
 public:
  static constexpr std::size_t kMaxRiadok = 64 * 1024;
  zapisovacLogu(std::string id, std::shared_ptr<zaklad::Loger> log)
      : id_(std::move(id)), log_(std::move(log)) {}
  // Takes all the bytes; never fails.
  std::size_t Write(std::string_view bajty);

 private:
  std::string id_;
  std::shared_ptr<zaklad::Loger> log_;
  std::string buf_;
};

}  // namespace pluginy
