#include <fcswriters/encoding.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

namespace fcswriters {

using fcssheet::TextBuffer;

namespace {

const iconv_t kNone = reinterpret_cast<iconv_t>(-1);

// An encoding's name in capitals, as the C locale has them: the user's
// locale may know other capitals (a Turkish one makes "i" a dotted "I").
std::string ascii_upper(std::string name) {
  for (char& c : name)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return name;
}

bool is_utf8(const std::string& name) {
  const std::string upper = ascii_upper(name);
  return upper.empty() || upper == "UTF-8" || upper == "UTF8";
}

// Length of the UTF-8 character that begins with `lead`.
size_t utf8_length(unsigned char lead) {
  if (lead < 0xC0) return 1;
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  return 4;
}

}  // namespace

Encoder::Encoder(const std::string& name) : name_(name) {
  if (is_utf8(name)) return;
  const std::string upper = ascii_upper(name);
  ignores_ =
      upper.find("//IGNORE") != std::string::npos || upper.find(",IGNORE") != std::string::npos;
  cd_ = iconv_open(name.c_str(), "UTF-8");
  if (cd_ == kNone)
    throw std::runtime_error("unknown encoding \"" + name + "\" (iconv -l lists them)");
}

Encoder::~Encoder() {
  if (cd_ != kNone) iconv_close(cd_);
}

bool Encoder::append(TextBuffer& out, std::string_view text, std::string& refused) {
  if (cd_ == kNone) {
    out.append(text.data(), text.data() + text.size());
    return true;
  }
  char* in = const_cast<char*>(text.data());
  size_t inLeft = text.size();
  while (inLeft > 0) {
    char chunk[1024];
    char* o = chunk;
    size_t outLeft = sizeof chunk;
    const char* const before = in;
    const size_t r = iconv(cd_, &in, &inLeft, &o, &outLeft);
    out.append(chunk, o);
    if (r != static_cast<size_t>(-1)) continue;
    if (errno == E2BIG) continue;
    // EILSEQ: a character the encoding cannot hold (the input is UTF-8 of
    // our own making, so it is never malformed). A NAME//IGNORE converter
    // has left it out already and says so only at the end; should it
    // stop at the character, it is passed over here.
    if (ignores_) {
      if (inLeft > 0 && r == static_cast<size_t>(-1) && in == before) {
        const size_t skip = std::min(inLeft, utf8_length(static_cast<unsigned char>(*in)));
        in += skip;
        inLeft -= skip;
      }
      continue;
    }
    refused.assign(in, std::min(inLeft, utf8_length(static_cast<unsigned char>(*in))));
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    return false;
  }
  return true;
}

bool Encoder::known(const std::string& name) {
  if (is_utf8(name)) return true;
  const iconv_t cd = iconv_open(name.c_str(), "UTF-8");
  if (cd == kNone) return false;
  iconv_close(cd);
  return true;
}

bool Encoder::has_byte_order_mark(const std::string& name) {
  try {
    Encoder e(name);
    TextBuffer out;
    std::string refused;
    return e.append(out, "\xEF\xBB\xBF", refused) && out.size() > 0;
  } catch (const std::exception&) {
    return false;
  }
}

bool Encoder::writes_own_mark(const std::string& name) {
  // One character costs less the second time when the first output
  // carried a prefix.
  const auto size_of = [&](std::string_view text) {
    Encoder e(name);
    TextBuffer out;
    std::string refused;
    e.append(out, text, refused);
    return out.size();
  };
  try {
    return size_of("AA") < 2 * size_of("A");
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace fcswriters
