#include "zvpsrv/dekoder.h"

#include <gtest/gtest.h>

#include <string>

#include "zvpsrv/chyba_klienta.h"
#include "zvpsrv/geom.h"
#include "zvpsrv/popis_davky.h"

namespace zvpsrv {
namespace {

using test::cezJson;
using test::cezTelo;

std::string vnorene(std::size_t n, std::string_view vnutri = "1") {
  return std::string(n, '[') + std::string(vnutri) + std::string(n, ']');
}

// The decoder of request bodies reads every body as zaklad's JSON decoder followed by
// DekodujPoziadavkuZapis reads it: the same batch, or the same refusal.
TEST(DekodujTeloZapisu, CitaAkoDekoderJson) {
  const std::string telesa[] = {
      // Accepted shapes, members matched exactly first and then regardless of case.
      R"({"name":"p.zvp","ops":[{"op":"insert","tabulka":"zv_body","ref":"a","data":{"nazov":"a\"b\u00e9\n","cislo":1001,"kod":-0.5e3,"x":true,"y":false,"z":null,"l":[1],"m":{"a":1},"e":{}}}]})",
      R"({"NAME":"a","Name":"b","nAME":"c","ops":null})",
      R"({"Name":"b","name":"exact","NAME":"a"})",
      R"({"name":"a","name":"b","ops":[null,{}]})",
      R"({"ops":[{"Op":"delete","Tabulka":"zv_body","ID":-7,"ref":null,"id":3},{"OP":"x","op":"y"}]})",
      R"({"ops":[{"data":{"b":1,"a":2,"b":3,"geom":null}}]})",
      // Reference forms.
      R"({"ops":[{"data":{"a":{"$ref":"r"},"b":{"$ref":5},"c":{"$ref":[1,{"b":2,"a":1,"b":[]}]},"f":{"$ref":"a","$ref":"b"},"g":{"$ref":1,"x":2},"h":{"$REF":"r"}}}]})",
      R"({"ops":[{"data":{"d":{"$text":["x",{"$ref":"r"},3,{"$ref":"q"}]},"e":{"$text":"x"},"t":{"$text":[]},"u":{"$text":[{"$ref":"a","b":1}]},"v":{"$text":[{}]},"w":{"$text":["a\tb"]}}}]})",
      // Keys and ids of every kind.
      R"({"ops":[{"id":{"$ref":"a","ine":2}},{"id":{"$REF":"b"}},{"id":9223372036854775807},{"id":-9223372036854775808},{"id":0},{"id":-0}]})",
      R"({"ops":[{"id":1.5}]})", R"({"ops":[{"id":"5"}]})", R"({"ops":[{"id":[1]}]})",
      R"({"ops":[{"id":true}]})", R"({"ops":[{"id":9223372036854775808}]})",
      R"({"ops":[{"id":-9223372036854775809}]})", R"({"ops":[{"id":123456789012345678901234}]})",
      R"({"ops":[{"id":1e3}]})", R"({"ops":[{"id":{"$ref":""}}]})", R"({"ops":[{"id":{"$ref":7}}]})",
      R"({"ops":[{"id":{}}]})", R"({"ops":[{"ref":""}]})", R"({"ops":[{"ref":5}]})",
      R"({"ops":[{"ref":"r","REF":""}]})",
      // Refusals of the records, in the order the decoder meets them.
      "[1]", "\"x\"", "5", "true", "null", " null ", R"({"ops":5})", R"({"ops":[5]})",
      R"({"ops":[[]]})", R"({"name":5})", R"({"name":5,"ops":[1]})", R"({"ops":[{"data":[1]}]})",
      R"({"ops":[{"op":1,"data":5,"ref":""}]})", R"({"ops":[{"ref":"","id":1.5}]})",
      R"({"ops":[{"tabulka":{},"op":"x"}]})", R"({"ops":[{},{"op":1},{"op":2}]})",
      // Syntax, which comes before any of the above.
      "", "   ", "{", R"({"name":"a",})", R"({"name":5,"ops":[1 2]})", R"({"x":tru})",
      R"({"a":"\x"})", "{\"a\":\"\x01\"}", R"({"a":[}])", "\xEF\xBB\xBF{}", R"({"a":01})",
      R"({"a":1e400})", R"({"a":-})", R"({"a":nul})", "{\"a\" 1}", "{1:2}", R"([1,])",
      R"({"ops":[{"data":{"x":[1,{"a":}]}}]})",
      // What follows the first value is ignored, whatever it is.
      R"({"name":"a"} trailing "unclosed)", R"({"name":"a"}{)", "{\"name\":\"a\"}\xff\xfe",
      // Bytes that are no UTF-8 and lone surrogates read as U+FFFD.
      "{\"name\":\"a\xff\xe2\x82z\"}", R"({"name":"x\ud800y"})",
      R"({"ops":[{"data":{"\ud800":1,"\ufffd":2,"k\udc00":"\ud800\udc00"}}]})",
      R"({"name":"\ud83d\ude00\\ud800"})",
      // Geometry: every refusal and the order of refusals.
      R"({"ops":[{"data":{"geom":{"typ":"point","body":[[1,"2.5",3]]}}}]})",
      R"({"ops":[{"data":{"geom":{"body":[[1,2,3],[4,5,6],[7,8,9]],"typ":"polygon"}}}]})",
      R"({"ops":[{"data":{"geom":{"typ":"linestring","body":[[1,2,3],["0x1p-2","-Inf","nan"]]}}}]})",
      R"({"ops":[{"data":{"geom":{"typ":"linestring","body":[[1,2,3]]}}}]})",
      R"({"ops":[{"data":{"geom":{"typ":"line","body":5}}}]})",
      R"({"ops":[{"data":{"geom":{"typ":1,"body":[[1,2,3]]}}}]})",
      R"({"ops":[{"data":{"geom":{"typ":"point","typ":"x","body":[[1,2,3]]}}}]})",
      R"({"ops":[{"data":{"geom":{"typ":"point","body":[]}}}]})",
      R"({"ops":[{"data":{"geom":{"typ":"point","body":[[1,2]]}}}]})",
      R"({"ops":[{"data":{"geom":{"typ":"point","body":[[1,2,3,4]]}}}]})",
      R"({"ops":[{"data":{"geom":{"typ":"point","body":[["a",2,3],5]}}}]})",
      R"({"ops":[{"data":{"geom":{"typ":"point","body":[[1,{"b":[true,null]},"x"],[1,2,"y"]]}}}]})",
      R"({"ops":[{"data":{"geom":[1]}}]})", R"({"ops":[{"data":{"geom":{"typ":"point"}}}]})",
      // Nesting up to the limit is read; deeper is refused, wherever it is.
      R"({"ops":[{"data":{"a":{"$ref":)" + vnorene(9990) + "}}}]}",
      R"({"ops":[{"data":{"geom":{"typ":"point","body":[[1,2,)" + vnorene(9990) + "]]}}}]}",
      R"({"ops":[{"data":{"a":{"$ref":)" + vnorene(10000) + "}}}]}",
      R"({"x":)" + vnorene(40000) + "}",
  };
  for (const std::string& telo : telesa) {
    SCOPED_TRACE(telo.substr(0, 200));
    EXPECT_EQ(cezTelo(telo), cezJson(telo));
  }
}

TEST(DekodujTeloZapisu, VybraneVysledky) {
  struct Pripad {
    std::string telo;
    std::string ocakavane;
  };
  const Pripad pripady[] = {
      {R"({"ops":[{"data":{"a":{"$ref":)" + vnorene(40000) + "}}}]}",
       "CHYBA invalid character '[' exceeded max depth"},
      {R"({"ops":[{"data":{"geom":{"typ":"point","body":[[1,2,)" + vnorene(40000) + "]]}}}]}",
       "CHYBA invalid character '[' exceeded max depth"},
      {R"({"name":"x\ud800y"} tail)", "name=\"x\uFFFDy\"\n"},
      {R"({"ops":[{"op":"insert","data":{"\ud800":1,"\ufffd":2}}]})",
       "name=\"\"\n\"insert\" \"\" id=- idref=\"\" ref=\"\" {\"\uFFFD\"=n:2 }\n"},
      {R"({"ops":[{"id":1.5}]})",
       "CHYBA id: čakám celé číslo (json: cannot unmarshal number 1.5 into Go value of type "
       "int64)"},
  };
  for (const auto& p : pripady) {
    SCOPED_TRACE(p.telo.substr(0, 200));
    EXPECT_EQ(cezTelo(p.telo), p.ocakavane);
  }
  // Refusals of an operation are client errors.
  auto r = DekodujTeloZapisu(R"({"ops":[{"ref":""}]})");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().Najdi<ChybaKlienta>(), nullptr);
  // A message that shows a value cuts a long one.
  std::string dlhyZoznam = "[1";
  for (int i = 0; i < 5000; ++i) dlhyZoznam += ",1";
  auto dlhy = DekodujTeloZapisu(R"({"ops":[{"data":{"a":{"$ref":)" + dlhyZoznam + "]}}}]}");
  ASSERT_TRUE(dlhy);
  const auto& o = std::get<Odkaz>(dlhy->Ops[0].Udaje[0].second);
  EXPECT_FALSE(o.jeText);
  EXPECT_EQ(o.meno.size(), kMaxTextHodnoty + std::string("…").size());
  EXPECT_TRUE(o.meno.starts_with("[1 1 1"));
}

// Texts without escapes stay in the body the batch keeps; those with escapes are copies.
TEST(DekodujTeloZapisu, TextyOstavajuVTele) {
  auto z = DekodujTeloZapisu(R"({"ops":[{"data":{"a":"AAAA","b":"x\ty"}}]})");
  ASSERT_TRUE(z) << z.error().Text();
  ASSERT_TRUE(z->texty);
  const std::string& telo = z->texty->telo;
  const auto a = std::get<std::string_view>(z->Ops[0].Udaje[0].second);
  const auto b = std::get<std::string_view>(z->Ops[0].Udaje[1].second);
  EXPECT_EQ(a, "AAAA");
  EXPECT_EQ(b, "x\ty");
  EXPECT_TRUE(a.data() >= telo.data() && a.data() < telo.data() + telo.size());
  EXPECT_FALSE(b.data() >= telo.data() && b.data() < telo.data() + telo.size());
}

}  // namespace
}  // namespace zvpsrv
