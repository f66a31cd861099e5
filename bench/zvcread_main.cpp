// Throughput of Container.GetFile against the physical limit measured in the same run: the zstd
// tool decoding the same frame to /dev/null, XXH64 over the stored bytes, and reading plus
// hashing them into a reused buffer. Also the time to scan a data folder of 500 containers into
// projects.
//   ZV_BENCH_MIB (default 256): size of the point-data payload.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include <xxhash.h>

#include "viewsrv/server.h"
#include "zvc-balik/balenie.h"
#include "zvcread/reader.h"

namespace {

namespace fs = std::filesystem;

fs::path g_priecinok;
std::string g_zstdZvc, g_noneZvc, g_ramec, g_data;
std::int64_t g_raw = 0;

[[noreturn]] void zlyhaj(const std::string& co) {
  std::fprintf(stderr, "zv-bench-zvcread: %s\n", co.c_str());
  std::exit(1);
}

// Survey points as a scanner writes them: x, y, z (float, a slow walk), intensity (uint16) and
// colour (3 bytes) per point, 17 bytes, with the noise of real measurements in the low bits.
std::string bodoveData(std::size_t bajtov) {
  std::string out;
  out.reserve(bajtov + 17);
  std::mt19937_64 g(42);
  std::normal_distribution<float> krok(0.0f, 0.004f);
  std::uniform_int_distribution<int> sum(-40, 40);
  float x = 512000.0f, y = 1210000.0f, z = 320.0f;
  std::uint16_t intenzita = 2000;
  unsigned char rgb[3] = {120, 110, 90};
  while (out.size() < bajtov) {
    x += 0.01f + krok(g);
    y += krok(g);
    z += krok(g) * 0.25f;
    intenzita = static_cast<std::uint16_t>(std::clamp(intenzita + sum(g), 0, 65535));
    for (auto& c : rgb) c = static_cast<unsigned char>(std::clamp(c + sum(g) / 10, 0, 255));
    char bod[17];
    std::memcpy(bod, &x, 4);
    std::memcpy(bod + 4, &y, 4);
    std::memcpy(bod + 8, &z, 4);
    std::memcpy(bod + 12, &intenzita, 2);
    std::memcpy(bod + 14, rgb, 3);
    out.append(bod, sizeof bod);
  }
  out.resize(bajtov);
  return out;
}

void pripravStopy() {
  const char* mib = std::getenv("ZV_BENCH_MIB");
  const std::size_t n = static_cast<std::size_t>(mib ? std::atoll(mib) : 256) << 20;
  g_priecinok = fs::temp_directory_path() / ("zv-bench-zvcread-" + std::to_string(::getpid()));
  fs::create_directories(g_priecinok / "data");
  const std::string data = bodoveData(n);
  g_raw = static_cast<std::int64_t>(data.size());
  for (auto [meno, k] : {std::pair{"zstd.zvc", zvcbalik::Kompresia::Zstd}, {"none.zvc", zvcbalik::Kompresia::None}}) {
    zvcbalik::Moznosti m;
    m.kompresia = k;
    std::string cesta = (g_priecinok / meno).string();
    if (auto r = zvcbalik::Zabal(cesta, m, {zvcbalik::Vstup{"body.bin", data, "", ""}}); !r) zlyhaj(r.error().Text());
    (k == zvcbalik::Kompresia::Zstd ? g_zstdZvc : g_noneZvc) = cesta;
  }
  // The stored Zstandard frame alone, for the zstd tool.
  auto c = zvcread::Open(g_zstdZvc);
  if (!c) zlyhaj(c.error().Text());
  const auto& r = c->Rows.at(0);
  std::ifstream f(g_zstdZvc, std::ios::binary);
  std::string ramec(static_cast<std::size_t>(r.Dlzka), '\0');
  f.seekg(r.Ofset);
  f.read(ramec.data(), r.Dlzka);
  g_ramec = (g_priecinok / "body.zst").string();
  std::ofstream(g_ramec, std::ios::binary).write(ramec.data(), r.Dlzka);
  std::fprintf(stderr, "payload %lld B, stored as zstd %lld B\n", static_cast<long long>(g_raw),
               static_cast<long long>(r.Dlzka));

  // A data folder of 500 job containers, 50 projects.
  g_data = (g_priecinok / "data").string();
  for (int i = 0; i < 500; ++i) {
    zvcbalik::Moznosti m;
    m.projekt = fmt::format("00000000-0000-4000-8000-{:012d}", i % 50);
    auto cesta = fmt::format("{}/job-{:03d}.zvc", g_data, i);
    if (auto e = zvcbalik::Zabal(cesta, m, {zvcbalik::Vstup{"cloud.bin", std::string(4096, char(i)), "", ""}}); !e) {
      zlyhaj(e.error().Text());
    }
  }
}

void getFile(benchmark::State& st, const std::string* cesta) {
  auto c = zvcread::Open(*cesta);
  if (!c) zlyhaj(c.error().Text());
  for (auto _ : st) {
    auto o = c->GetFile(c->Rows.at(0));
    if (!o) zlyhaj(o.error().Text());
    benchmark::DoNotOptimize(o->data());
  }
  st.SetBytesProcessed(st.iterations() * g_raw);
}

// The physical limits.
void zstdNastroj(benchmark::State& st) {
  const std::string prikaz = "zstd -q -d -c '" + g_ramec + "' > /dev/null";
  for (auto _ : st) {
    auto t0 = std::chrono::steady_clock::now();
    if (std::system(prikaz.c_str()) != 0) zlyhaj("zstd -d failed");
    st.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  st.SetBytesProcessed(st.iterations() * g_raw);
}

void xxh64Ulozenych(benchmark::State& st) {
  std::ifstream f(g_noneZvc, std::ios::binary);
  std::string b(static_cast<std::size_t>(g_raw), '\0');
  f.seekg(zvc::VelkostHlavicky);
  f.read(b.data(), g_raw);
  for (auto _ : st) benchmark::DoNotOptimize(XXH64(b.data(), b.size(), 0));
  st.SetBytesProcessed(st.iterations() * g_raw);
}

// Reading the stored bytes from the file and hashing them, into one buffer reused across
// iterations: the cost of the none path without the fresh memory every GetFile must return.
void preadXxh64(benchmark::State& st) {
  auto z = zvcread::SuborovyZdroj::Otvor(g_noneZvc);
  if (!z) zlyhaj(z.error().Text());
  std::string b(static_cast<std::size_t>(g_raw), '\0');
  for (auto _ : st) {
    if (auto r = (*z)->CitajNa(b.data(), b.size(), zvc::VelkostHlavicky); !r) zlyhaj(r.error().Text());
    benchmark::DoNotOptimize(XXH64(b.data(), b.size(), 0));
  }
  st.SetBytesProcessed(st.iterations() * g_raw);
}

void skenPriecinka(benchmark::State& st) {
  for (auto _ : st) {
    auto s = viewsrv::Server::New(g_data);
    if (s->Projekty().size() != 50) zlyhaj("scan found the wrong projects");
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  pripravStopy();
  benchmark::RegisterBenchmark("GetFile/zstd", getFile, &g_zstdZvc)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("limit/zstd -d to /dev/null", zstdNastroj)->UseManualTime()->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("GetFile/none", getFile, &g_noneZvc)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("limit/XXH64 of the stored bytes", xxh64Ulozenych)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("limit/pread+XXH64, reused buffer", preadXxh64)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("scan/500 containers", skenPriecinka)->Unit(benchmark::kMillisecond);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  fs::remove_all(g_priecinok, ec);
  return 0;
}
