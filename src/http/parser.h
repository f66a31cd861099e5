#pragma once
// A Beast parser that stores nothing itself: the start line and the fields go where the
// subclass puts them (a request's or a reply's own record), the body into the buffer its reader
// names, as Beast's buffer_body takes it (get().body() with data, size and more), so that
// detail::CitajTelo reads with it. Beast's own `parser` keeps every field in a node of its own,
// allocated and sorted, only to have it copied out again.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include <boost/beast/core/error.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/optional/optional.hpp>

#include "http/proud.h"

namespace http::detail {

template <bool jePoziadavka>
class ParserSpravy : public boost::beast::http::basic_parser<jePoziadavka> {
 public:
  struct Telo {
    void* data = nullptr;
    std::size_t size = 0;
    bool more = true;
  };
  struct Sprava {
    Telo telo;
    Telo& body() { return telo; }
  };

  // Each chunk's line is checked with k, which must live as long as the parser.
  explicit ParserSpravy(const KontrolaRiadkuKusu& k) : kontrola_(k) {}
  Sprava& get() { return sprava_; }

 protected:
  using ec_t = boost::beast::error_code;
  using sv_t = boost::beast::string_view;

  void on_header_impl(ec_t&) override {}
  void on_body_init_impl(const boost::optional<std::uint64_t>&, ec_t&) override {}
  std::size_t on_body_impl(sv_t s, ec_t& ec) override { return doTela(s, ec); }
  void on_chunk_header_impl(std::uint64_t velkost, sv_t rozsirenia, ec_t& ec) override {
    kontrola_(velkost, rozsirenia, ec);
  }
  std::size_t on_chunk_body_impl(std::uint64_t, sv_t s, ec_t& ec) override { return doTela(s, ec); }
  void on_finish_impl(ec_t&) override {}

 private:
  std::size_t doTela(sv_t s, ec_t& ec) {
    Telo& t = sprava_.telo;
    if (t.data == nullptr) {
      ec = boost::beast::http::error::need_buffer;
      return 0;
    }
    const std::size_t n = std::min(s.size(), t.size);
    std::memcpy(t.data, s.data(), n);
    t.data = static_cast<char*>(t.data) + n;
    t.size -= n;
    if (n < s.size()) ec = boost::beast::http::error::need_buffer;
    return n;
  }

  const KontrolaRiadkuKusu& kontrola_;
  Sprava sprava_;
};

}  // namespace http::detail
