// The framing of a response, without a socket.
#include "http/ramec.h"

#include <gtest/gtest.h>

namespace {

using http::Ramec;

// Each row takes a fresh Ramec through its phases in order: Zacni() with status and fields,
// Uzavri() to settle the framing, then Text(). The text is compared whole, so field order counts:
// the handler's own fields first, then an added length or chunking, and Connection last.
TEST(Ramec, HeaderByRequestStatusAndBody) {
  struct Pripad {
    const char* popis;
    bool head, http10, zatvorPoziadavky;
    int status;
    std::vector<std::pair<std::string, std::string>> pole;  // what the handler set
    bool koniec;                                           // the handler is done
    // Becomes the length only when koniec is true: 4 finished bytes give Content-Length: 4, while
    // 4000 unfinished ones may be followed by more, so the reply goes chunked. HTTP/1.0 has no
    // chunks, so there the closed connection marks the body's end.
    std::uint64_t mam;                                     // body bytes at hand
    std::string text;
    bool kuskovane, zatvorPo;
  };
  // An empty finished reply says Content-Length: 0, but HEAD with nothing written says no length,
  // since 0 could contradict what GET would send. Connection is read as a list, ignoring case:
  // "keep-alive, Close" closes.
  const Pripad pripady[] = {
      {"a finished small body gets its length", false, false, false, 200, {}, true, 4,
       "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\n", false, false},
      {"a body still being written goes chunked", false, false, false, 200, {}, false, 4000,
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", true, false},
      {"the handler's length holds", false, false, false, 200, {{"Content-Length", "10"}}, false, 3,
       "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n", false, false},
      {"HTTP/1.0 without a length ends with the connection", false, true, false, 200, {}, false, 1,
       "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n", false, true},
      {"HTTP/1.0 with a length stays open", false, true, false, 200, {}, true, 2,
       "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: keep-alive\r\n\r\n", false, false},
      {"HEAD of a streamed body says no length", true, false, false, 200, {}, false, 5000,
       "HTTP/1.1 200 OK\r\n\r\n", false, false},
      {"HEAD of a written body gets its length", true, false, false, 200, {}, true, 4,
       "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\n", false, false},
      {"HEAD with nothing written", true, false, false, 200, {}, true, 0, "HTTP/1.1 200 OK\r\n\r\n", false, false},
      {"204 has no body framing", false, false, false, 204, {}, true, 0, "HTTP/1.1 204 No Content\r\n\r\n", false, false},
      {"304 keeps what the handler set", false, false, false, 304, {{"ETag", "\"v\""}}, true, 0,
       "HTTP/1.1 304 Not Modified\r\nETag: \"v\"\r\n\r\n", false, false},
      {"the request asked to close", false, false, true, 200, {}, true, 0,
       "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", false, true},
      {"the handler asked to close", false, false, false, 200, {{"Connection", "keep-alive, Close"}}, true, 1,
       "HTTP/1.1 200 OK\r\nContent-Length: 1\r\nConnection: close\r\n\r\n", false, true},
      {"a status out of range is 500", false, false, false, 1000, {}, true, 0,
       "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\n\r\n", false, false},
      {"an unknown status has no phrase", false, false, false, 599, {}, true, 0,
       "HTTP/1.1 599 status code 599\r\nContent-Length: 0\r\n\r\n", false, false},
      {"bad names are left out, line breaks in values blanked", false, false, false, 200,
       {{"Zle Meno", "x"}, {"", "y"}, {"X-A", "1\r\nX-B: 2"}}, true, 0,
       "HTTP/1.1 200 OK\r\nX-A: 1  X-B: 2\r\nContent-Length: 0\r\n\r\n", false, false},
  };
  for (const auto& p : pripady) {
    SCOPED_TRACE(p.popis);
    Ramec r(p.head, p.http10, p.zatvorPoziadavky);
    EXPECT_EQ(r.Stav(), Ramec::Faza::status);
    http::Hlavicky h;
    for (const auto& [k, v] : p.pole) h.Pridaj(k, v);
    r.Zacni(p.status, h);
    EXPECT_EQ(r.Stav(), Ramec::Faza::hlavicka);
    r.Uzavri(p.koniec, p.mam);
    EXPECT_EQ(r.Text(), p.text);
    EXPECT_EQ(r.Stav(), Ramec::Faza::telo);
    EXPECT_EQ(r.Kuskovane(), p.kuskovane);
    EXPECT_EQ(r.ZatvorPo(), p.zatvorPo);
  }
}

TEST(Ramec, ChunksLengthsAndTheEnd) {
  Ramec k(false, false, false);
  k.Zacni(200, {});
  k.Uzavri(false, 0);
  (void)k.Text();
  // The size line is hexadecimal: 26 = 1*16 + 10, hence 1a.
  EXPECT_EQ(k.PredKusom(26), "1a\r\n");
  EXPECT_EQ(k.PoKuse(26), "\r\n");
  EXPECT_EQ(k.PredKusom(0), "");  // an empty piece would end the body
  EXPECT_EQ(k.PoKuse(0), "");
  EXPECT_EQ(k.Zaver(), "0\r\n\r\n");
  EXPECT_EQ(k.Stav(), Ramec::Faza::koniec);
  EXPECT_TRUE(k.Dokonci());

  // A declared length: nothing around the pieces; more than declared is refused; less leaves
  // the connection unusable.
  Ramec d(false, false, false);
  http::Hlavicky h;
  h.Nastav("Content-Length", "5");
  d.Zacni(200, h);
  ASSERT_TRUE(d.Pojme(5).has_value());
  // With 3 of the 5 bytes counted, another 3 would make 6, so the next Pojme() refuses them.
  d.Zapocitaj(3);
  auto viac = d.Pojme(3);
  ASSERT_FALSE(viac.has_value());
  EXPECT_EQ(viac.error().Text(), "http: wrote more than the declared Content-Length");
  d.Uzavri(false, 3);
  (void)d.Text();
  EXPECT_EQ(d.Dlzka(), 5u);
  EXPECT_EQ(d.PredKusom(3), "");
  EXPECT_EQ(d.PoKuse(3), "");
  EXPECT_EQ(d.Zaver(), "");
  // Only 3 of the 5 promised bytes were counted. On a kept connection the client would take the
  // first 2 bytes of the next reply as the rest of this body, so ZatvorPo() turns true.
  EXPECT_FALSE(d.Dokonci());
  EXPECT_TRUE(d.ZatvorPo());

  // HEAD: the declared length is no promise of body bytes.
  Ramec head(true, false, false);
  head.Zacni(200, h);
  head.Uzavri(true, 0);
  // A handler may still write a body for HEAD, but none of it is sent.
  EXPECT_FALSE(head.TeloNaDrot());
  EXPECT_TRUE(head.TeloPovolene());
  EXPECT_TRUE(head.Dokonci());
}

TEST(Ramec, InformationalRepliesAndStatusOnce) {
  http::Hlavicky h;
  h.Nastav("Link", "</a.css>; rel=preload");
  // Static, because an interim reply comes before the final one and must not use up a Ramec's
  // single status. It gets no length.
  EXPECT_EQ(Ramec::Informacna(103, h), "HTTP/1.1 103 Early Hints\r\nLink: </a.css>; rel=preload\r\n\r\n");
  Ramec r(false, false, false);
  r.Zacni(404, {});
  r.Zacni(200, h);  // the first status stands
  EXPECT_EQ(r.Status(), 404);
  // The second Zacni() is ignored whole: its fields are dropped along with its status.
  EXPECT_FALSE(r.Pole().Ma("Link"));
  EXPECT_EQ(http::TextStatusu(416), "Requested Range Not Satisfiable");
  // An unknown code gives an empty text; the status line then falls back to words such as "status
  // code 599", as in the table above.
  EXPECT_EQ(http::TextStatusu(299), "");
}

}  // namespace
