#pragma once
// The loaded viewer application: its files, version and product texts and the file name of
// the application container. It changes once while serving, from none to loaded (an
// application accepted or downloaded in welcome mode); its reader-writer lock guards only it.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "http/obsah.h"

namespace viewsrv {

class NacitanyViewer {
 public:
  using Subory = std::map<std::string, std::string>;  // path inside the container -> bytes

  // What answering with one file takes, decided once when the viewer is installed: its bytes
  // with their Content-Type and Cache-Control, and the whole answer's fields.
  struct Subor {
    http::PripravenyObsah obsah;
  };
  // The installed files and what answering with each takes; never changed once installed.
  struct Katalog {
    std::shared_ptr<const Subory> subory;
    std::unordered_map<std::string_view, Subor> podlaCesty;  // views into *subory
  };

  // The files, null while no viewer is loaded. An installed map is never changed: whoever holds
  // it keeps a consistent viewer after the lock is released.
  std::shared_ptr<const Subory> Obsah() const {
    std::shared_lock z(mu_);
    return katalog_ ? katalog_->subory : nullptr;
  }
  // The files with what answering with them takes, null while no viewer is loaded.
  std::shared_ptr<const Katalog> Zoznam() const {
    std::shared_lock z(mu_);
    return katalog_;
  }
  // The same for the calling thread, from what it took last time unless a viewer was installed
  // since: serving a file then takes no lock and touches no counter shared with other threads.
  // Valid until the thread's next call; a viewer replaced meanwhile stays in memory until each
  // thread that held it asks again or ends.
  const std::shared_ptr<const Katalog>& ZoznamVlakna() const;
  bool Nacitany() const {
    std::shared_lock z(mu_);
    return katalog_ != nullptr;
  }
  // The viewer's product name and version, taken together.
  void Popis(std::string& produkt, std::string& verzia) const {
    std::shared_lock z(mu_);
    produkt = produkt_;
    verzia = verzia_;
  }
  std::string Aplikacia() const {
    std::shared_lock z(mu_);
    return aplikacia_;
  }

  // Installs the files (null: none); the content type and cache rule of each are decided here.
  void Nastav(std::shared_ptr<const Subory> subory, std::string verzia, std::string produkt);
  void NastavAplikaciu(std::string meno) {
    std::unique_lock z(mu_);
    aplikacia_ = std::move(meno);
  }

 private:
  mutable std::shared_mutex mu_;
  std::shared_ptr<const Katalog> katalog_;
  // Changes with every installation; unique among all viewers of the process.
  std::atomic<std::uint64_t> generacia_{novaGeneracia()};
  static std::uint64_t novaGeneracia();
  std::string verzia_;
  std::string produkt_;
  std::string aplikacia_;
};

}  // namespace viewsrv
