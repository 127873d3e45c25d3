#include "xmlstore/xml_check.h"

#include <algorithm>
#include <initializer_list>

#include "xmlstore/xml_codec.h"

namespace xmlstore {
namespace {

// Texts are joined by appending: "literal" + std::string(...) makes GCC 12 warn falsely.
std::string Join(std::initializer_list<std::string_view> parts) {
  std::string s;
  for (std::string_view p : parts) s += p;
  return s;
}

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The length of the entity at the start of `s` ("&...;"), or 0 when it is not one the stores
// read.
size_t EntityLength(std::string_view s) {
  for (std::string_view e : {"&lt;", "&gt;", "&amp;", "&quot;", "&apos;"})
    if (s.starts_with(e)) return e.size();
  uint32_t code = 0;
  return CharRefLength(s, code);
}

class Checker {
 public:
  Checker(std::string_view s, std::string_view doc, std::string_view rec, size_t max_name,
          bool entities)
      : s_(s), doc_(doc), rec_(rec), max_name_(max_name), entities_(entities) {}

  std::optional<XmlFault> Run() {
    if (s_.starts_with("\xEF\xBB\xBF")) p_ = 3;
    if (!Misc() || !Document() || !Misc()) return fault_;
    if (p_ < s_.size()) Fail(p_, Join({"the end of the file after </", doc_, ">"}));
    return fault_;
  }

 private:
  enum class Kind { Document, Record, Value };
  struct Tag {
    size_t at = 0;
    std::string_view name;
    bool closing = false, empty = false;
  };

  bool Fail(size_t at, std::string expected) {
    if (!fault_) {
      const size_t to = std::min(at, s_.size());
      fault_ = XmlFault{int(std::count(s_.begin(), s_.begin() + std::ptrdiff_t(to), '\n')) + 1,
                        std::move(expected)};
    }
    return false;
  }

  bool StartsWith(std::string_view what) const { return s_.substr(p_).starts_with(what); }

  // A comment or a processing instruction (the declaration) at p_.
  bool SkipSpecial(bool& skipped) {
    skipped = false;
    struct Special {
      std::string_view open, close, what;
    };
    for (const Special& k :
         {Special{"<!--", "-->", "comment"}, Special{"<?", "?>", "declaration"}}) {
      const auto [open, close, what] = k;
      if (!StartsWith(open)) continue;
      const size_t end = s_.find(close, p_ + open.size());
      if (end == std::string_view::npos)
        return Fail(p_, Join({"\"", close, "\" to end the ", what}));
      p_ = end + close.size();
      skipped = true;
      return true;
    }
    return true;
  }

  // Blanks, comments and declarations before or after the document element.
  bool Misc() {
    for (;;) {
      while (p_ < s_.size() && IsBlank(s_[p_])) ++p_;
      bool skipped = false;
      if (!SkipSpecial(skipped)) return false;
      if (!skipped) return true;
    }
  }

  bool Document() {
    const std::string open = Join({"<", doc_, ">"});
    if (p_ >= s_.size() || s_[p_] != '<') return Fail(p_, open);
    Tag t;
    if (!ReadTag(t)) return false;
    if (t.closing || t.empty || t.name != doc_) return Fail(t.at, open + ", found " + TagText(t));
    return Content(Kind::Document, doc_);
  }

  static std::string TagText(const Tag& t) {
    return Join({t.closing ? "</" : "<", t.name, t.empty ? "/>" : ">"});
  }

  // The tag at p_ ('<'): its name, whether it closes an element or is empty.
  bool ReadTag(Tag& t) {
    t.at = p_++;
    if (p_ < s_.size() && s_[p_] == '/') {
      t.closing = true;
      ++p_;
    }
    const size_t start = p_;
    while (p_ < s_.size() && !IsBlank(s_[p_]) && s_[p_] != '>' && s_[p_] != '/' && s_[p_] != '<')
      ++p_;
    t.name = s_.substr(start, p_ - start);
    if (t.name.empty()) return Fail(t.at, "an element name after \"<\"");
    if (t.name.size() > max_name_)
      return Fail(t.at,
                  Join({"an element name of at most ", std::to_string(max_name_), " characters"}));
    const auto end_of = [&t] {
      return Join({"\">\" to end the tag <", t.closing ? "/" : "", t.name.substr(0, 40)});
    };
    const size_t gt = s_.find_first_of("<>", p_);
    if (gt == std::string_view::npos) return Fail(s_.size(), end_of());
    if (s_[gt] == '<') return Fail(gt, end_of());
    const std::string_view rest = s_.substr(p_, gt - p_);
    p_ = gt + 1;
    if (t.closing) {
      if (rest.find_first_not_of(" \t\r\n") != std::string_view::npos)
        return Fail(t.at, Join({"\">\" after </", t.name}));
    } else {
      t.empty = !rest.empty() && rest.back() == '/';
    }
    return true;
  }

  // The text [from, to): every "&" in it starts an entity. The search stops at `to`, not at the
  // end of the document, so that a check stays linear in the file's size.
  bool Text(size_t from, size_t to) {
    if (!entities_) return true;
    const std::string_view text = s_.substr(0, to);
    for (size_t a = text.find('&', from); a != std::string_view::npos; a = text.find('&', a + 1))
      if (EntityLength(text.substr(a)) == 0)
        return Fail(a, "an entity (&lt; &gt; &amp; &quot; &apos; or &#...;) after \"&\"");
    return true;
  }

  // The content of an open element up to its closing tag. Records hold elements; elements hold
  // text only; a record never opens inside a record.
  bool Content(Kind kind, std::string_view name) {
    const auto close = [name] { return Join({"</", name, ">"}); };
    for (;;) {
      const size_t lt = s_.find('<', p_);
      if (!Text(p_, lt == std::string_view::npos ? s_.size() : lt)) return false;
      if (lt == std::string_view::npos) return Fail(s_.size(), close());
      p_ = lt;
      bool skipped = false;
      if (!SkipSpecial(skipped)) return false;
      if (skipped) continue;
      if (StartsWith("<!")) return Fail(p_, close());
      Tag t;
      if (!ReadTag(t)) return false;
      if (t.closing) {
        if (t.name != name) return Fail(t.at, close() + ", found " + TagText(t));
        return true;
      }
      if (kind == Kind::Value) return Fail(t.at, close() + " (a value holds no elements)");
      const bool record = t.name == rec_;
      if (record && kind == Kind::Record) return Fail(t.at, close() + " before " + TagText(t));
      if (t.empty) continue;
      if (!Content(record ? Kind::Record : Kind::Value, t.name)) return false;
    }
  }

  std::string_view s_, doc_, rec_;
  size_t max_name_;
  bool entities_;
  size_t p_ = 0;
  std::optional<XmlFault> fault_;
};

}  // namespace

std::optional<XmlFault> CheckDocument(std::string_view bytes, std::string_view doc_tag,
                                      std::string_view rec_tag, size_t max_name, bool entities) {
  return Checker(bytes, doc_tag, rec_tag, max_name, entities).Run();
}

}  // namespace xmlstore
