// libFuzzer harness for the write-batch decoder with the sidecar service behind it. Every input
// is a request body: it is decoded by the decoder of request bodies and by zaklad's JSON decoder
// followed by DekodujPoziadavkuZapis, which must give the same batch or the same refusal, and a
// decoded batch then runs against a sidecar in a temporary folder.
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "zvpsrv/popis_davky.h"
#include "zvpsrv/sluzba.h"

namespace {

std::unique_ptr<zvpsrv::Sluzba> sluzba;
std::filesystem::path priecinok;

void novySidecar() {
  std::filesystem::remove(priecinok / "f.zvp");
  auto v = sluzba->Vytvor("f.zvp", "", "11111111-2222-4333-8444-555555555555");
  if (!v) {
    std::fprintf(stderr, "sidecar: %s\n", v.error().Text().c_str());
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // In memory when it can be: every batch that commits syncs the file.
  std::string sablona = std::filesystem::exists("/dev/shm") ? "/dev/shm/zvp-fuzz-XXXXXX"
                                                           : "/tmp/zvp-fuzz-XXXXXX";
  if (::mkdtemp(sablona.data()) == nullptr) std::abort();
  priecinok = sablona;
  std::atexit([] { std::filesystem::remove_all(priecinok); });
  sluzba = zvpsrv::Sluzba::Nova(priecinok.string());
  novySidecar();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string telo(reinterpret_cast<const char*>(data), size);
  const std::string a = zvpsrv::test::cezTelo(telo);
  const std::string b = zvpsrv::test::cezJson(telo);
  if (a != b) {
    std::fprintf(stderr, "the decoders disagree\nbody decoder: %s\njson decoder: %s\n", a.c_str(),
                 b.c_str());
    std::abort();
  }
  // Every input checks the decoders; one in eight (chosen by its bytes, so a rerun does the
  // same) also runs its batch: upgrading and writing the sidecar costs far more than decoding.
  if (std::hash<std::string>{}(telo) % 8 != 0) return 0;
  auto z = zvpsrv::DekodujTeloZapisu(telo);
  if (z && !z->Ops.empty()) {
    (void)sluzba->Zapis("f.zvp", z->Ops);
    std::error_code ec;
    if (std::filesystem::file_size(priecinok / "f.zvp", ec) > (16u << 20)) novySidecar();
  }
  return 0;
}
