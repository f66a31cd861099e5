#pragma once
// The memory of finished requests, kept on each thread for the next ones: field lists, texts
// and read buffers come back with their room, so that a request in the steady state allocates
// none of them, and the next one takes the last given back, whose lines are still in the
// processor's cache. A request begun on one server worker is often finished on another, so
// each thread keeps a few of each kind, and one that has more lets them go.
#include <array>
#include <cstddef>
#include <string>
#include <utility>

#include <boost/beast/core/flat_buffer.hpp>

#include "http/poziadavka.h"

namespace http::detail {

class Zasoba {
 public:
  static Zasoba& Vlakna() {
    thread_local Zasoba z;
    return z;
  }

  // Empty fields into h, with the room of kept ones when there are any, and at least room for
  // the fields of a usual request or reply.
  void Vezmi(Hlavicky& h) {
    vezmi(hlavicky_, h, [](Hlavicky& x) { x.Vycisti(); });
    h.Rezervuj(16, 1024);
  }
  // h's room is kept unless it has grown past what a usual request takes, or is none to speak
  // of (the fields were moved elsewhere).
  void Vrat(Hlavicky& h) {
    if (h.Pamat() >= kNajmenej && h.Pamat() <= kNajviac) vrat(hlavicky_, h, [](Hlavicky& x) { x.Vycisti(); });
  }
  // An empty read buffer with room for at least a header and a small body (Beast reads at most
  // what the room leaves free).
  void Vezmi(boost::beast::flat_buffer& b) {
    vezmi(bufre_, b, [](boost::beast::flat_buffer& x) { x.clear(); });
    if (b.capacity() < kBuffer) b.reserve(kBuffer);
  }
  // b's room is kept unless it has grown past a few times the usual.
  void Vrat(boost::beast::flat_buffer& b) {
    if (b.capacity() >= kBuffer && b.capacity() <= 4 * kBuffer) vrat(bufre_, b, [](boost::beast::flat_buffer& x) { x.clear(); });
  }
  void Vezmi(std::string& s) { vezmi(texty_, s, [](std::string& x) { x.clear(); }); }
  void Vrat(std::string& s) {
    if (s.capacity() >= kNajmenej && s.capacity() <= kNajviac) vrat(texty_, s, [](std::string& x) { x.clear(); });
  }

 private:
  static constexpr std::size_t kNajmenej = 64;
  static constexpr std::size_t kNajviac = 16384;
  static constexpr std::size_t kKusov = 8;
  static constexpr std::size_t kBuffer = 8 << 10;

  template <class T>
  struct Kopa {
    std::array<T, kKusov> kusy;
    std::size_t n = 0;
  };

  template <class T, class Vycisti>
  static void vezmi(Kopa<T>& k, T& x, Vycisti vycisti) {
    if (k.n == 0) {
      vycisti(x);
      return;
    }
    x = std::move(k.kusy[--k.n]);
    vycisti(x);
  }
  template <class T, class Vycisti>
  static void vrat(Kopa<T>& k, T& x, Vycisti vycisti) {
    if (k.n == kKusov) return;
    T& miesto = k.kusy[k.n++];
    miesto = std::move(x);
    vycisti(miesto);
    vycisti(x);  // a moved-from value is left empty
  }

  Kopa<Hlavicky> hlavicky_;
  Kopa<std::string> texty_;
  Kopa<boost::beast::flat_buffer> bufre_;
};

}  // namespace http::detail
