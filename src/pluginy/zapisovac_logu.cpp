/*
 * Joins each piece to the tail kept from earlier calls, so a line split across writes is logged
 * once; blank lines are dropped.
 */
#include "pluginy/zapisovac_logu.h"

namespace pluginy {

std::size_t zapisovacLogu::Write(std::string_view bajty) {
  buf_.append(bajty);
  std::size_t od = 0;
  for (std::size_t lf; (lf = buf_.find('\n', od)) != std::string::npos; od = lf + 1) {
    std::string_view riadok(buf_.data() + od, lf - od);
    while (!riadok.empty() && (riadok.back() == '\r' || riadok.back() == '\n')) {
      riadok.remove_suffix(1);
    }
    if (!riadok.empty()) log_->Pisf("[{}] {}", id_, riadok);
  }
  buf_.erase(0, od);
  // Only a tail without a line feed is left here: 150000 bytes give two pieces of 65536 and keep
  // 18928.
  while (buf_.size() >= kMaxRiadok) {
    log_->Pisf("[{}] {}", id_, std::string_view(buf_).substr(0, kMaxRiadok));
    buf_.erase(0, kMaxRiadok);
  }
  return bajty.size();
}

}  // namespace pluginy
