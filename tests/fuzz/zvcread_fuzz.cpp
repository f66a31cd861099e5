// Opens arbitrary bytes as a container and reads every payload, alone and through a view.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "zvcread/reader.h"
#include "zvcread/view.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto zdroj = std::make_shared<zvcread::PamatovyZdroj>(std::string(reinterpret_cast<const char*>(data), size));
  auto c = zvcread::OpenReaderAt(zdroj, static_cast<std::int64_t>(size));
  if (!c) return 0;
  for (const auto& r : c->Rows) (void)c->GetFile(r);
  zvcread::View v({*c});
  for (const auto& r : v.Rows("")) (void)v.GetFile(r.Cesta);
  (void)v.Meta("origin_x");
  return 0;
}
