#pragma once
// The data folder's container and sidecar files, served from disk.
#include <string>
#include <string_view>

#include "http/obsah.h"
#include "viewsrv/rodina.h"

namespace viewsrv {

// True when p names a file directly in the data folder: no folder part ("/" or "\"), no drive
// prefix, not "." or "..".
bool jeHoleMeno(std::string_view p);

// The container files: `cesta` is the routing path, a bare file name of the data folder.
class SuboryKontajnerov : public Rodina {
 public:
  explicit SuboryKontajnerov(const std::string& dataDir) : dataDir_(dataDir) {}
  void Obsluz(http::Odpoved& o, const http::Poziadavka& p, const std::string& cesta) override;

 private:
  const std::string& dataDir_;
  http::OtvoreneSubory otvorene_;
};

}  // namespace viewsrv
