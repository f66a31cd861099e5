// Opening a target of a source: HTTP and HTTPS through libcurl, files with plain reads.
//
// An HTTP body is pulled rather than pushed: libcurl's multi interface runs the transfer on the
// reading thread, its write callback fills a bounded buffer and pauses the transfer when the
// buffer is full, and each read drains the buffer and lets the transfer go on. The body is thus
// never held whole. A cancellation of the context wakes the transfer's wait at once.
#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include <fmt/format.h>

#include "vydania/vydania.h"
#include "zaklad/citovanie.h"

namespace vydania {

namespace {

using zaklad::Chyba;
using zaklad::Zlyhanie;

std::string& doveryhodneCA() {
  static std::string cesta;
  return cesta;
}

void inicializujCurl() {
  static std::once_flag raz;
  std::call_once(raz, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Once this many bytes wait in the buffer, the transfer pauses until they are read.
constexpr std::size_t kBuffer = 262144;

// The handle a context's end-callback wakes; the callback may still run after the stream has
// stopped listening, so it reaches the handle only through this lock.
struct Budic {
  std::mutex mu;
  CURLM* multi = nullptr;
  void Zobud() {
    std::lock_guard z(mu);
    if (multi != nullptr) curl_multi_wakeup(multi);
  }
};

class PrudHttp : public Prud {
 public:
  PrudHttp(const Kontext& k, std::string url) : k_(k), url_(std::move(url)) {}

  ~PrudHttp() override {
    k_.ZrusPriKonci(idKonca_);
    {
      std::lock_guard z(budic_->mu);
      budic_->multi = nullptr;
    }
    if (multi_ != nullptr && easy_ != nullptr) curl_multi_remove_handle(multi_, easy_);
    if (easy_ != nullptr) curl_easy_cleanup(easy_);
    if (multi_ != nullptr) curl_multi_cleanup(multi_);
  }

  // Starts the transfer and runs it until the body begins or the transfer ends.
  Vysledok<std::int64_t> Zacni() {
    inicializujCurl();
    multi_ = curl_multi_init();
    easy_ = curl_easy_init();
    if (multi_ == nullptr || easy_ == nullptr) return Zlyhanie(chyba("curl sa nedá pripraviť"));
    errbuf_[0] = '\0';
    curl_easy_setopt(easy_, CURLOPT_URL, url_.c_str());
    curl_easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy_, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, errbuf_);
    curl_easy_setopt(easy_, CURLOPT_BUFFERSIZE, static_cast<long>(kBuffer));
    curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &PrudHttp::zapis);
    curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this);
    if (!doveryhodneCA().empty()) curl_easy_setopt(easy_, CURLOPT_CAINFO, doveryhodneCA().c_str());
    curl_multi_add_handle(multi_, easy_);
    {
      std::lock_guard z(budic_->mu);
      budic_->multi = multi_;
    }
    idKonca_ = k_.PriKonci([b = budic_] { b->Zobud(); });

    if (auto ok = pumpuj(); !ok) return Zlyhanie(ok.error());
    if (status_ == 0) curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status_);
    // A reply that came is judged by its status (its body was refused on purpose); without one
    // the transfer's own failure is the error.
    if (status_ == 0 && hotovo_ && kod_ != CURLE_OK) return Zlyhanie(chybaPrenosu());
    if (status_ != 200) return Zlyhanie(zaklad::Chybaf("{}: HTTP {}", url_, status_));
    if (hotovo_ && kod_ != CURLE_OK) return Zlyhanie(chybaPrenosu());
    curl_off_t dlzka = -1;
    if (curl_easy_getinfo(easy_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &dlzka) != CURLE_OK) dlzka = -1;
    return static_cast<std::int64_t>(dlzka);
  }

  Vysledok<std::size_t> Citaj(char* buf, std::size_t n) override {
    if (n == 0) return std::size_t{0};
    if (dostupne() == 0 && !hotovo_) {
      if (pozastavene_) {
        pozastavene_ = false;
        curl_easy_pause(easy_, CURLPAUSE_CONT);
      }
      if (auto ok = pumpuj(); !ok) return Zlyhanie(ok.error());
    }
    if (dostupne() == 0) {
      if (kod_ != CURLE_OK) return Zlyhanie(chybaPrenosu());
      return std::size_t{0};
    }
    std::size_t m = std::min(n, dostupne());
    std::memcpy(buf, buf_.data() + poz_, m);
    poz_ += m;
    return m;
  }

 private:
  std::size_t dostupne() const { return buf_.size() - poz_; }

  Chyba chyba(std::string_view text) const {
    return zaklad::Chybaf("Get {}: {}", zaklad::Q(url_), text);
  }
  Chyba chybaPrenosu() const {
    return chyba(errbuf_[0] != '\0' ? std::string_view(errbuf_) : curl_easy_strerror(kod_));
  }

  // Runs the transfer until bytes wait in the buffer, the transfer has ended or the context
  // has ended (its error, wrapped).
  Vysledok<void> pumpuj() {
    while (dostupne() == 0 && !hotovo_) {
      if (auto koniec = k_.Koniec()) {
        return Zlyhanie(zaklad::Obalf(*koniec, "Get {}: {}", zaklad::Q(url_), *koniec));
      }
      int bezi = 0;
      CURLMcode mk = curl_multi_perform(multi_, &bezi);
      if (mk != CURLM_OK) return Zlyhanie(chyba(curl_multi_strerror(mk)));
      int zostava = 0;
      while (CURLMsg* s = curl_multi_info_read(multi_, &zostava)) {
        if (s->msg == CURLMSG_DONE) {
          hotovo_ = true;
          kod_ = s->data.result;
        }
      }
      if (dostupne() > 0 || hotovo_) break;
      if (pozastavene_) break;  // cannot happen with an empty buffer; no busy wait either way
      mk = curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
      if (mk != CURLM_OK) return Zlyhanie(chyba(curl_multi_strerror(mk)));
    }
    if (auto koniec = k_.Koniec(); koniec && !hotovo_) {
      return Zlyhanie(zaklad::Obalf(*koniec, "Get {}: {}", zaklad::Q(url_), *koniec));
    }
    return {};
  }

  static std::size_t zapis(char* data, std::size_t, std::size_t n, void* u) {
    auto* s = static_cast<PrudHttp*>(u);
    if (s->status_ == 0) curl_easy_getinfo(s->easy_, CURLINFO_RESPONSE_CODE, &s->status_);
    // The body of a refused reply is not wanted: the transfer stops here.
    if (s->status_ != 200) return 0;
    if (s->dostupne() > 0 && s->dostupne() + n > kBuffer) {
      s->pozastavene_ = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    if (s->poz_ > 0 && s->dostupne() == 0) {
      s->buf_.clear();
      s->poz_ = 0;
    }
    s->buf_.append(data, n);
    return n;
  }

  Kontext k_;
  std::string url_;
  CURLM* multi_ = nullptr;
  CURL* easy_ = nullptr;
  std::shared_ptr<Budic> budic_ = std::make_shared<Budic>();
  std::uint64_t idKonca_ = 0;
  char errbuf_[CURL_ERROR_SIZE];
  std::string buf_;
  std::size_t poz_ = 0;
  long status_ = 0;
  bool pozastavene_ = false;
  bool hotovo_ = false;
  CURLcode kod_ = CURLE_OK;
};

class PrudSuboru : public Prud {
 public:
  PrudSuboru(int fd, std::string cesta) : fd_(fd), cesta_(std::move(cesta)) {}
  ~PrudSuboru() override { ::close(fd_); }
  Vysledok<std::size_t> Citaj(char* buf, std::size_t n) override {
    for (;;) {
      ssize_t r = ::read(fd_, buf, n);
      if (r >= 0) return static_cast<std::size_t>(r);
      if (errno != EINTR) return Zlyhanie(zaklad::ChybaCesty("read", cesta_, errno));
    }
  }

 private:
  int fd_;
  std::string cesta_;
};

}  // namespace

void NastavDoveryhodneCA(std::string pemSubor) { doveryhodneCA() = std::move(pemSubor); }

Vysledok<OtvorenyCiel> otvor(const Kontext& k, const std::string& ciel) {
  if (jeAdresa(ciel)) {
    auto prud = std::make_unique<PrudHttp>(k, ciel);
    auto dlzka = prud->Zacni();
    if (!dlzka) return Zlyhanie(dlzka.error());
    return OtvorenyCiel{std::move(prud), *dlzka};
  }
  int fd = ::open(ciel.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Zlyhanie(zaklad::ChybaCesty("open", ciel, errno));
  struct stat st{};
  if (::fstat(fd, &st) != 0) {
    int kod = errno;
    ::close(fd);
    return Zlyhanie(zaklad::ChybaCesty("stat", ciel, kod));
  }
  return OtvorenyCiel{std::make_unique<PrudSuboru>(fd, ciel), static_cast<std::int64_t>(st.st_size)};
}

Vysledok<std::string> precitaj(const Kontext& k, const std::string& ciel, std::size_t limit) {
  auto o = otvor(k, ciel);
  if (!o) return Zlyhanie(o.error());
  std::string data;
  char buf[65536];
  while (data.size() < limit) {
    auto n = o->prud->Citaj(buf, std::min(sizeof buf, limit - data.size()));
    if (!n) return Zlyhanie(n.error());
    if (*n == 0) break;
    data.append(buf, *n);
  }
  return data;
}

}  // namespace vydania
