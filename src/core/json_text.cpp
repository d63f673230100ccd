#include "core/json_text.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/utf8.h"

namespace qel::jsontext {

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// Bytewise tests on eight bytes at once. Only the lowest flagged byte is exact, which is all the
// scans below use.
constexpr uint64_t kOnes = 0x0101010101010101ull;
constexpr uint64_t kHighs = 0x8080808080808080ull;
inline uint64_t zeroBytes(uint64_t v) { return (v - kOnes) & ~v & kHighs; }
inline uint64_t bytesBelow(uint64_t v, uint64_t n) { return (v - kOnes * n) & ~v & kHighs; }

// The canonical form of each ASCII character inside a string: the character itself, or for '"',
// '\\' and the control characters their escape. Eight bytes an entry, so that one entry is copied
// whole and the cursor moves by its size.
struct AsciiForm {
  char bytes[7];
  uint8_t size;
};
struct AsciiForms {
  AsciiForm form[128] = {};
  constexpr AsciiForms() {
    for (int c = 0; c < 128; ++c) {
      AsciiForm& f = form[c];
      const auto two = [&f](char e) {
        f.bytes[0] = '\\';
        f.bytes[1] = e;
        f.size = 2;
      };
      switch (c) {
        case '"': two('"'); break;
        case '\\': two('\\'); break;
        case '\b': two('b'); break;
        case '\t': two('t'); break;
        case '\n': two('n'); break;
        case '\f': two('f'); break;
        case '\r': two('r'); break;
        default:
          if (c < 0x20) {
            const char esc[6] = {'\\', 'u', '0', '0', kHexDigits[c >> 4], kHexDigits[c & 15]};
            for (int i = 0; i < 6; ++i) f.bytes[i] = esc[i];
            f.size = 6;
          } else {
            f.bytes[0] = static_cast<char>(c);
            f.size = 1;
          }
      }
    }
  }
};
constexpr AsciiForms kAsciiForms;

// Value of the character after a backslash for the two-character escapes; -1 for the others.
struct EscapeTable {
  int8_t value[256] = {};
  constexpr EscapeTable() {
    for (int8_t& v : value) v = -1;
    constexpr char kPairs[][2] = {{'"', '"'},  {'\\', '\\'}, {'/', '/'},  {'b', '\b'},
                                  {'f', '\f'}, {'n', '\n'},   {'r', '\r'}, {'t', '\t'}};
    for (const auto& [letter, meaning] : kPairs) value[static_cast<unsigned char>(letter)] = meaning;
  }
};
constexpr EscapeTable kEscapes;

// The canonical forms of the short escapes, one load giving both the bytes and their count:
// - from kNamed on, each named escape's by the letter after its backslash (the form of the
//   character it names: the escape itself, but a plain '/' for "\\/"); size 0 for the letters
//   that name no escape;
// - from kLatin1 on, each character's from U+0000 to U+00FF, those that "\\u00XX" names: the
//   ASCII forms, then two bytes of UTF-8.
struct ShortEscapeForms {
  static constexpr size_t kNamed = 0;
  static constexpr size_t kLatin1 = 256;
  AsciiForm form[512] = {};
  constexpr ShortEscapeForms() {
    for (int letter = 0; letter < 256; ++letter) {
      if (const int named = kEscapes.value[letter]; named >= 0) {
        form[kNamed + letter] = kAsciiForms.form[named];
      }
    }
    for (int c = 0; c < 256; ++c) {
      AsciiForm& f = form[kLatin1 + c];
      if (c < 0x80) {
        f = kAsciiForms.form[c];
      } else {
        f.bytes[0] = static_cast<char>(0xC0 | (c >> 6));
        f.bytes[1] = static_cast<char>(0x80 | (c & 0x3F));
        f.size = 2;
      }
    }
  }
};
constexpr ShortEscapeForms kShortEscapeForms;

struct HexTable {
  int8_t value[256] = {};
  constexpr HexTable() {
    for (int8_t& v : value) v = -1;
    for (int c = 0; c < 10; ++c) value['0' + c] = static_cast<int8_t>(c);
    for (int c = 0; c < 6; ++c) {
      value['a' + c] = static_cast<int8_t>(10 + c);
      value['A' + c] = static_cast<int8_t>(10 + c);
    }
  }
};
constexpr HexTable kHex;

// The value of four hexadecimal digits at p, or -1 when any of them is not one.
inline int hexQuad(const char* p) {
  const auto at = [p](int i) { return static_cast<int>(kHex.value[static_cast<unsigned char>(p[i])]); };
  const int a = at(0), b = at(1), c = at(2), d = at(3);
  return ((a << 12) | (b << 8) | (c << 4) | d) | ((a | b | c | d) >> 31);  // -1 if any is -1
}

// Writers at a raw cursor with room for eight bytes; they return how many bytes they wrote. Each
// kind of character takes its own path, so that the count is a constant of the path and the
// position of what follows does not wait for the table loads.

// The canonical form of an ASCII character inside a string.
inline size_t putAscii(char* o, unsigned char c) {
  const AsciiForm& f = kAsciiForms.form[c];
  std::memcpy(o, &f, sizeof f);  // the whole entry; the cursor takes only the form
  return f.size;
}

// The UTF-8 form of a scalar value from U+0080 on.
inline size_t putUtf8(char* o, char32_t c) {
  if (c < 0x800) {
    o[0] = static_cast<char>(0xC0 | (c >> 6));
    o[1] = static_cast<char>(0x80 | (c & 0x3F));
    return 2;
  }
  if (c < 0x10000) {
    o[0] = static_cast<char>(0xE0 | (c >> 12));
    o[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    o[2] = static_cast<char>(0x80 | (c & 0x3F));
    return 3;
  }
  o[0] = static_cast<char>(0xF0 | (c >> 18));
  o[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
  o[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
  o[3] = static_cast<char>(0x80 | (c & 0x3F));
  return 4;
}

// The canonical form of a scalar value inside a string.
inline size_t putChar(char* o, char32_t c) {
  return c < 0x80 ? putAscii(o, static_cast<unsigned char>(c)) : putUtf8(o, c);
}

// A character read from an escape: its value and the escape's length, 0 when the escape is not
// valid or is a lone surrogate.
struct EscapedChar {
  char32_t value;
  size_t length;
};

// Reads the escape at p (a backslash, with twelve bytes readable); a surrogate pair reads as one
// character.
[[gnu::always_inline]] inline EscapedChar readEscape(const char* p) {
  const auto letter = static_cast<unsigned char>(p[1]);
  if (letter != 'u') {
    const int named = kEscapes.value[letter];
    if (named < 0) return {0, 0};
    return {static_cast<char32_t>(named), 2};
  }
  const int first = hexQuad(p + 2);
  if (first < 0) return {0, 0};
  if ((first & 0xF800) != 0xD800) return {static_cast<char32_t>(first), 6};
  if (first >= 0xDC00) return {0, 0};  // a low surrogate first
  const int second = hexQuad(p + 8);  // -1 when it is not four hexadecimal digits
  if (p[6] != '\\' || p[7] != 'u' || (second & 0xFC00) != 0xDC00) return {0, 0};
  const char32_t high = static_cast<char32_t>(first - 0xD800) << 10;
  return {0x10000 + high + static_cast<char32_t>(second - 0xDC00), 12};
}

// Decimal exponent of the first significant digit of a number literal that from_chars found out
// of range: positive means too large, otherwise too small. Saturates on absurd exponents.
bool literalIsHuge(std::string_view s) {
  size_t i = 0;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
  long long position = 0;  // decimal point position relative to the first significant digit
  bool seen_significant = false;
  bool in_fraction = false;
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '.') {
      in_fraction = true;
    } else if (c >= '0' && c <= '9') {
      if (!seen_significant && c != '0') seen_significant = true;
      if (seen_significant && !in_fraction) ++position;
      if (!seen_significant && in_fraction) --position;
    } else {
      break;
    }
  }
  long long exponent = 0;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) negative = s[i++] == '-';
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
      if (exponent < 1'000'000'000) exponent = exponent * 10 + (s[i] - '0');
    }
    if (negative) exponent = -exponent;
  }
  return position + exponent > 0;
}

}  // namespace

Sink::Sink(std::string& s, size_t expected) : s_(s), cur_(nullptr), end_(nullptr) {
  const size_t used = s_.size();
  s_.resize_and_overwrite(used + expected + 64, [](char*, size_t n) { return n; });
  cur_ = s_.data() + used;
  end_ = s_.data() + s_.size();
}

void Sink::grow(size_t n) {
  const size_t used = size();
  const size_t want = std::max(s_.size() * 2, used + n + 64);
  // The bytes past the cursor are scratch: nothing reads them before they are written.
  s_.resize_and_overwrite(want, [](char*, size_t k) { return k; });
  cur_ = s_.data() + used;
  end_ = s_.data() + s_.size();
}

int HexQuad(const char* p) { return hexQuad(p); }

namespace {

// The scan of string content. Sixteen bytes are copied at a time, with a mask of the bytes that
// need a closer look ('"', '\\', control characters and, unless the text is known to be UTF-8,
// bytes of non-ASCII characters). A handler takes each of them in turn with whatever belongs to it
// (an escape, a whole character), and the plain bytes between are copied sixteen at a time from
// the input. The positions come from the mask rather than from a new scan after each special byte,
// so that the next one is known while the last is still being written.
constexpr size_t kBlock = 16;
constexpr size_t kLookAhead = 12;  // readable from a special byte: a surrogate pair escape
static_assert(kLookAhead <= kBlock);
// Readable from a block's start: the block, and the copy of plain bytes before its last special
// byte (whatever a handler reads from there stays within it too).
constexpr size_t kReach = 2 * kBlock;
// Room a block's output takes: each byte may become a six-byte escape, and the last copy is whole.
constexpr size_t kBlockRoom = 6 * kBlock + kBlock;

enum class Next { kGoOn, kDone, kRefused };

// What a handler did at a special byte: bytes read and written, and how the scan goes on. Of the
// bytes read, the first `covered` are all that may be special bytes themselves: the next special
// byte is looked for after them. It is a constant of each kind of escape where `read` may be
// chosen by the escape's bytes, so that finding the next one does not wait for their loads.
struct Step {
  size_t read;
  size_t written;
  Next next;
  size_t covered = read;
};
constexpr Step kRefused{0, 0, Next::kRefused};

// How a scan takes the bytes from 0x80 on: as special bytes, checked one character at a time; as
// plain bytes of a text known to be UTF-8; or as plain bytes, noting whether there were any, for a
// text that is checked afterwards if so.
enum class NonAscii { kCheck, kCopy, kCopyAndNote };

// Stores the sixteen bytes at in at o; bit i is set where byte i needs a closer look. With
// kCopyAndNote, bytes from 0x80 on add bits to non_ascii.
template <NonAscii mode>
inline unsigned copyBlock(char* o, const char* in, unsigned& non_ascii) {
  constexpr bool kStopAtNonAscii = mode == NonAscii::kCheck;
  constexpr bool kNote = mode == NonAscii::kCopyAndNote;
#if defined(__SSE2__)
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(o), v);
  if constexpr (kNote) non_ascii |= static_cast<unsigned>(_mm_movemask_epi8(v));
  const __m128i marks = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')),
                                     _mm_cmpeq_epi8(v, _mm_set1_epi8('\\')));
  __m128i controls;
  if constexpr (kStopAtNonAscii) {
    // The signed comparison takes the bytes from 0x80 on as negative, so they are below ' ' too.
    controls = _mm_cmplt_epi8(v, _mm_set1_epi8(0x20));
  } else {
    controls = _mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(0x1F)), v);
  }
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(marks, controls)));
#else
  std::memcpy(o, in, kBlock);
  unsigned mask = 0;
  for (size_t i = 0; i < kBlock; ++i) {
    const auto c = static_cast<unsigned char>(in[i]);
    if constexpr (kNote) non_ascii |= static_cast<unsigned>(c >= 0x80);
    const bool stop = c == '"' || c == '\\' || c < 0x20 || (kStopAtNonAscii && c >= 0x80);
    mask |= static_cast<unsigned>(stop) << i;
  }
  return mask;
#endif
}

// Where a scan stopped, and why.
struct ScanEnd {
  const char* at;
  Next next;  // kGoOn: it reached its limit or the end of the data
  bool non_ascii;  // with kCopyAndNote: whether the blocks it read held bytes from 0x80 on
};

// Scans from in while it is before limit (kReach bytes readable from there). A special byte at or
// past data_end (only in a padded copy) ends the scan as the end of the data does.
template <NonAscii mode, class Handler>
[[gnu::always_inline]] inline ScanEnd scanSpan(const char* in, const char* limit,
                                               const char* data_end, Sink& out, Handler& handle) {
  unsigned non_ascii = 0;
  while (in < limit) {
    char* o = out.Room(kBlockRoom);
    unsigned mask = copyBlock<mode>(o, in, non_ascii);
    size_t pos = 0;  // in the block, of the first byte not yet taken; o is where it goes
    while (mask != 0) {
      const auto k = static_cast<size_t>(std::countr_zero(mask));
      Sink::CopyBlock(o, in + pos);  // the plain bytes before the special one
      o += k - pos;
      if (in + k >= data_end) {
        out.Commit(o);
        return {data_end, Next::kGoOn, non_ascii != 0};
      }
      const Step step = handle(in + k, o);
      o += step.written;
      pos = k + step.read;
      if (step.next != Next::kGoOn) {
        out.Commit(o);
        return {in + pos, step.next, non_ascii != 0};
      }
      mask &= ~0u << (k + step.covered);  // < 32: a special byte and a look-ahead
    }
    // The plain rest of the block, if the last special byte did not run past it; copied in any
    // case (none of it counts then), as whether it did follows no pattern in text dense with escapes.
    const size_t rest = std::min(pos, kBlock);
    Sink::CopyBlock(o, in + rest);
    o += kBlock - rest;
    out.Commit(o);
    in += std::max(pos, kBlock);
  }
  return {in, Next::kGoOn, non_ascii != 0};
}

// Scans the string content [in, end) with handle (see above).
template <NonAscii mode, class Handler>
ScanEnd scanString(const char* in, const char* end, Sink& out, Handler& handle) {
  bool non_ascii = false;
  if (static_cast<size_t>(end - in) > kReach) {
    const ScanEnd span = scanSpan<mode>(in, end - kReach, end, out, handle);
    if (span.next != Next::kGoOn) return span;
    in = span.at;
    non_ascii = span.non_ascii;
  }
  // At most kReach bytes are left: a block ends within a look-ahead past the limit. Only the bytes
  // the scan may read past them are cleared, as most texts are short and all of them come here.
  alignas(16) char padded[2 * kReach];
  const size_t rest = std::min(static_cast<size_t>(end - in), kReach);  // the bound, made visible
  std::memset(padded + rest, 0, kReach);
  if (rest <= kBlock) {
    Sink::CopyShort(padded, in, rest);
  } else {  // two overlapping blocks rather than a library call
    Sink::CopyBlock(padded, in);
    Sink::CopyBlock(padded + rest - kBlock, in + rest - kBlock);
  }
  const ScanEnd tail = scanSpan<mode>(padded, padded + rest, padded + rest, out, handle);
  return {in + (tail.at - padded), tail.next, non_ascii || tail.non_ascii};
}

// Copies the UTF-8 sequence at p (four bytes readable) to o when it is a valid one.
inline Step copySequence(const char* p, char* o) {
  std::memcpy(o, p, 4);  // whole, then the cursor takes only the sequence
  const size_t n = utf8::ValidLength4(reinterpret_cast<const unsigned char*>(p));
  return {n, n, n != 0 ? Next::kGoOn : Next::kRefused};
}

// The handler of a JSON string body: writes the canonical form of escapes, checks characters,
// stops after the closing quote.
struct BodyToCanonical {
  bool escaped = false;
  Step operator()(const char* p, char* o) {
    const auto c = static_cast<unsigned char>(*p);
    if (c == '\\') {
      escaped = true;
      const auto letter = static_cast<unsigned char>(p[1]);
      const bool is_u = letter == 'u';
      uint16_t high_digits;  // of "\\u00XX"
      std::memcpy(&high_digits, p + 2, 2);
      if (is_u & (high_digits != ('0' | '0' << 8))) {  // from U+0100 on, surrogate pairs among them
        const EscapedChar ch = readEscape(p);
        if (ch.length == 0) return kRefused;
        return {ch.length, putChar(o, ch.value), Next::kGoOn};
      }
      // A named escape or "\\u00XX", which mix without a pattern in text dense with escapes: both
      // take their canonical form from one table, and which part of it is chosen without a
      // branch. Neither holds a special byte after its second.
      const int a = kHex.value[static_cast<unsigned char>(p[4])];
      const int b = kHex.value[static_cast<unsigned char>(p[5])];
      const unsigned code = (static_cast<unsigned>(a) << 4 | static_cast<unsigned>(b)) & 0xFF;
      const size_t u = is_u;  // 0 or 1
      const size_t named = ShortEscapeForms::kNamed + letter;
      const size_t latin1 = ShortEscapeForms::kLatin1 + code;
      const AsciiForm& form = kShortEscapeForms.form[named ^ ((named ^ latin1) & (0 - u))];
      // Named forms are empty for the letters that name no escape.
      if (form.size == 0 || (u & static_cast<size_t>((a | b) < 0)) != 0) return kRefused;
      std::memcpy(o, &form, sizeof form);  // the whole entry; the cursor takes only the form
      return {2 + 4 * u, form.size, Next::kGoOn, 2};
    }
    if (c == '"') return {1, 0, Next::kDone};
    if (c < 0x80) return kRefused;  // a control character
    return copySequence(p, o);
  }
};

// The handler of raw text: '"', '\\' and control characters are written through the table, other
// characters are checked and copied.
struct TextToCanonical {
  Step operator()(const char* p, char* o) {
    const auto c = static_cast<unsigned char>(*p);
    if (c < 0x80) return {1, putAscii(o, c), Next::kGoOn};
    return copySequence(p, o);
  }
};

}  // namespace

namespace {

// The content of a text that is not UTF-8, written from start again with the checks on the way,
// for the same partial append as ever. Kept out of line, as it is rare.
[[gnu::noinline, gnu::cold]] bool appendCheckedContent(Sink& out, std::string_view s, size_t start) {
  TextToCanonical handle;
  out.Commit(out.At(start));
  return scanString<NonAscii::kCheck>(s.data(), s.data() + s.size(), out, handle).next ==
         Next::kGoOn;
}

}  // namespace

bool AppendCanonicalContent(Sink& out, std::string_view s) {
  TextToCanonical handle;
  const size_t start = out.size();
  // Non-ASCII bytes are copied as they come; only a text that had some is checked, after the scan.
  const ScanEnd scan =
      scanString<NonAscii::kCopyAndNote>(s.data(), s.data() + s.size(), out, handle);
  if (!scan.non_ascii || utf8::Valid(s)) return true;
  return appendCheckedContent(out, s, start);
}

const char* CanonicalStringBody(const char* in, const char* end, Sink& out, bool& escaped,
                                Encoding encoding) {
  BodyToCanonical handle;
  const ScanEnd scan = encoding == Encoding::kValidUtf8
                           ? scanString<NonAscii::kCopy>(in, end, out, handle)
                           : scanString<NonAscii::kCheck>(in, end, out, handle);
  escaped = handle.escaped;
  return scan.next == Next::kDone ? scan.at : nullptr;
}

void AppendDecoded(std::string& out, std::string_view body) {
  const char* in = body.data();
  const char* const end = in + body.size();
  while (in < end) {
    const char* slash = std::find(in, end, '\\');
    out.append(in, slash);
    if (slash == end) return;
    char escape[kLookAhead] = {};  // the reader looks as far as a pair; zeros end a cut one
    std::memcpy(escape, slash, std::min(kLookAhead, static_cast<size_t>(end - slash)));
    const EscapedChar ch = readEscape(escape);
    if (ch.length == 0) return;  // not a body CanonicalStringBody accepted
    if (ch.value < 0x80) {
      out += static_cast<char>(ch.value);
    } else {
      char buf[4];
      out.append(buf, putUtf8(buf, ch.value));
    }
    in = slash + ch.length;
  }
}

size_t FindQuote(std::string_view s, size_t i) {
  const size_t n = s.size();
  while (i + 8 <= n) {
    uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    const uint64_t hits = zeroBytes(w ^ (kOnes * '"'));
    if (hits) return i + static_cast<size_t>(std::countr_zero(hits) / 8);
    i += 8;
  }
  while (i < n && s[i] != '"') ++i;
  return i;
}

ShortestDigits Shortest(double x) {
  ShortestDigits d;
  char buf[40];
  // [-]d[.ddd]e(+|-)dd[d]
  const char* const end = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific).ptr;
  d.negative = buf[0] == '-';
  const char* const p = buf + d.negative;
  const bool three = end[-4] != 'e';  // exponent digits
  const char* const e = end - 4 - three;
  d.digits[0] = p[0];
  std::memcpy(d.digits + 1, p + 2, 16);  // the fraction's digits (at most sixteen) and what follows
  d.count = e - p > 1 ? static_cast<int>(e - p - 1) : 1;
  const int exponent = three * (end[-3] - '0') * 100 + (end[-2] - '0') * 10 + (end[-1] - '0');
  d.point = (e[1] == '-' ? -exponent : exponent) + 1;
  return d;
}

namespace {

// Non-zero bytes where the eight bytes of w (in memory order, little-endian) are not decimal
// digits; exact up to the first of them. A digit is 0x3X and stays so with 6 added; a carry out
// of a byte that is not a digit only reaches bytes after it.
inline uint64_t nonDigits(uint64_t w) {
  constexpr uint64_t kHighNibbles = 0xF0F0F0F0F0F0F0F0ull;
  constexpr uint64_t kDigitNibbles = 0x3030303030303030ull;
  return ((w & kHighNibbles) ^ kDigitNibbles) |
         (((w + 0x0606060606060606ull) & kHighNibbles) ^ kDigitNibbles);
}

// The value of the eight decimal digits at p (little-endian): neighbours are merged into values
// of two, four and then eight digits, the first digit the most significant.
inline uint64_t eightDigits(const char* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  v &= 0x0F0F0F0F0F0F0F0Full;
  v = (v * 10 + (v >> 8)) & 0x00FF00FF00FF00FFull;
  v = (v * 100 + (v >> 16)) & 0x0000FFFF0000FFFFull;
  return (v * 10000 + (v >> 32)) & 0xFFFFFFFFull;
}

// The end of the run of decimal digits at p, eight bytes at a time while eight can be read.
const char* skipDigits(const char* p, const char* end) {
  if constexpr (std::endian::native == std::endian::little) {
    while (end - p >= 8) {
      uint64_t w;
      std::memcpy(&w, p, 8);
      if (const uint64_t other = nonDigits(w); other != 0) return p + std::countr_zero(other) / 8;
      p += 8;
    }
  }
  while (p < end && static_cast<unsigned char>(*p - '0') < 10) ++p;
  return p;
}

// The pieces of the JSON number token at the start of a text (strict JSON syntax).
struct NumberParts {
  size_t length = 0;  // 0 when the text does not start with a number
  bool negative = false;
  std::string_view whole;     // the digits before the point
  std::string_view fraction;  // the digits after it, if any
  bool has_exponent = false;
  bool negative_exponent = false;
  std::string_view exponent;  // its digits
  bool integer() const { return fraction.empty() && !has_exponent; }
};

NumberParts parseNumber(std::string_view s) {
  NumberParts parts;
  const char* const begin = s.data();
  const char* const end = begin + s.size();
  const char* p = begin;
  const auto digits = [&p, end] {
    const char* const start = p;
    p = skipDigits(p, end);
    return std::string_view(start, static_cast<size_t>(p - start));
  };
  parts.negative = p < end && *p == '-';
  if (parts.negative) ++p;
  if (p == end || static_cast<unsigned char>(*p - '0') >= 10) return {};
  if (*p == '0') {
    parts.whole = std::string_view(p++, 1);
  } else {
    parts.whole = digits();
  }
  if (p < end && *p == '.') {
    ++p;
    parts.fraction = digits();
    if (parts.fraction.empty()) return {};
  }
  if (p < end && (*p == 'e' || *p == 'E')) {
    ++p;
    parts.has_exponent = true;
    if (p < end && (*p == '+' || *p == '-')) parts.negative_exponent = *p++ == '-';
    parts.exponent = digits();
    if (parts.exponent.empty()) return {};
  }
  parts.length = static_cast<size_t>(p - begin);
  return parts;
}

// Room the layout below takes: a sign, then at most 21 digits and zeros or 17 digits with "0."
// and five zeros or with ".e-308", and the slack of its sixteen-byte stores.
constexpr size_t kLayoutRoom = 64;

// Writes 'e', the sign and the digits of an exponent of at most three digits (six bytes writable);
// returns the end.
char* putExponent(char* o, int e) {
  o[0] = 'e';
  o[1] = e < 0 ? '-' : '+';
  const auto u = static_cast<unsigned>(e < 0 ? -e : e);
  const unsigned leading_zeros = (u < 10) + (u < 100);
  // The three digits as one little-endian word, shifted past the leading zeros and stored whole:
  // bytes stored one by one and read back as a word would stall the store-to-load forwarding.
  uint32_t digits = ('0' + u / 100) | ('0' + u / 10 % 10) << 8 | ('0' + u % 10) << 16;
  digits >>= 8 * leading_zeros;
  if constexpr (std::endian::native == std::endian::big) digits = std::byteswap(digits);
  std::memcpy(o + 2, &digits, 4);
  return o + 5 - leading_zeros;
}

// Writes the ECMAScript Number-to-String layout of 0.digits * 10^n (k <= 17 digits, the first
// non-zero, 32 bytes of digits readable) at o, which has kLayoutRoom bytes; returns the end. Digits
// and zeros are stored sixteen at a time and the cursor moves by what belongs to the number.
char* putEcmaLayout(char* o, bool negative, const char* digits, int k, int n) {
  *o = '-';
  o += negative;
  if (k <= n && n <= 21) {  // an integer: the digits, then zeros
    Sink::CopyBlock(o, digits);
    Sink::CopyBlock(o + 16, digits + 16);
    std::memset(o + k, '0', 24);
    return o + n;
  }
  if (0 < n && n <= 21) {  // the point among the digits
    Sink::CopyBlock(o, digits);
    o[n] = '.';
    Sink::CopyBlock(o + n + 1, digits + n);
    return o + k + 1;
  }
  if (-6 < n && n <= 0) {  // "0.", zeros, the digits
    std::memcpy(o, "0.00000", 8);
    Sink::CopyBlock(o + 2 - n, digits);
    Sink::CopyBlock(o + 18 - n, digits + 16);
    return o + 2 - n + k;
  }
  o[0] = digits[0];  // d[.ddd]e(+|-)x
  o[1] = '.';
  Sink::CopyBlock(o + 2, digits + 1);
  o += k > 1 ? k + 1 : 1;
  return putExponent(o, n - 1);
}

// Appends that layout (32 bytes of digits readable).
void appendEcmaDigits(Sink& out, bool negative, const char* digits, int k, int n) {
  char* o = out.Room(kLayoutRoom);
  out.Commit(putEcmaLayout(o, negative, digits, k, n));
}

constexpr uint64_t kExactIntegerLimit = uint64_t{1} << 53;  // doubles hold every integer below

// A finite non-zero double through its shortest round-trip digits.
void appendShortest(Sink& out, double x) {
  const ShortestDigits d = Shortest(x);
  appendEcmaDigits(out, d.negative, d.digits, d.count, d.point);
}

}  // namespace

void AppendEcmaDouble(Sink& out, double x) {
  if (x == 0) {
    out.Put('0');
    return;
  }
  // An integral double below 2^53 in magnitude is exactly an integer whose own digits are its
  // shortest round-trip form (its neighbours are at most one apart), in the plain layout.
  if (std::fabs(x) < static_cast<double>(kExactIntegerLimit) && std::trunc(x) == x) {
    AppendInteger(out, static_cast<int64_t>(x));
    return;
  }
  appendShortest(out, x);
}

bool IsUint64Literal(std::string_view literal) {
  const char* p = literal.data();
  const char* end = p + literal.size();
  if (p < end && *p == '-') ++p;
  if (p == end) return false;
  for (const char* q = p; q < end; ++q) {
    if (*q < '0' || *q > '9') return false;
  }
  while (end - p > 1 && *p == '0') ++p;
  constexpr std::string_view kMax = "18446744073709551615";
  const std::string_view digits(p, static_cast<size_t>(end - p));
  if (digits.size() != kMax.size()) return digits.size() < kMax.size();
  return digits <= kMax;
}


namespace {

constexpr int kMaxShortDigits = 15;
// The powers of ten of short decimals whose digits are taken as they are: 0.digits * 10^point lies
// in [1e-307, 1e308), within the normal range of doubles (about 2.2e-308 to 1.8e308). There a
// decimal of at most 15 significant digits maps to a double that rounds back to the same digits
// (DBL_DIG), so no other decimal of at most 15 digits maps to that double, and none shorter
// round-trips: the text's digits are the shortest round-trip digits.
constexpr int kMinShortPoint = -306;
constexpr int kMaxShortPoint = 308;

// An integer of at most 15 digits: below 2^53, so its double is exactly it.
bool isShortInteger(const NumberParts& n) { return n.whole.size() < 16; }

// True when a number with a fraction and no exponent is its own canonical form: a fraction that
// does not end in zero, at most 15 significant digits and, below one, fewer than six zeros after
// the point (from there the layout is exponential). Inlined, as it is on the way of every
// decimal the intake reads.
[[gnu::always_inline]] inline bool isCanonicalDecimal(const NumberParts& n) {
  if (n.has_exponent || n.fraction.empty() || n.fraction.back() == '0') return false;
  const auto digits = static_cast<int>(n.whole.size() + n.fraction.size());
  if (n.whole != "0") return digits <= kMaxShortDigits;
  const auto zeros = static_cast<int>(n.fraction.find_first_not_of('0'));
  return zeros < 6 && digits - 1 - zeros <= kMaxShortDigits;
}

}  // namespace

namespace {

// Appends an integral double x from 2^53 to 2^64 in magnitude, in the plain layout: the shortest
// round-trip digits, then zeros. to_chars writes "d.ddde+NN" one byte early, over the byte before
// the number, so that only the first digit has to move, over the point; that byte is put back. The
// bytes to_chars stored are read back one at a time, which waits for nothing, where a block read
// over them would wait until they have all reached the cache.
void appendLargeInteger(Sink& out, double x) {
  const bool negative = x < 0;
  if (!negative && out.size() == 0) {  // no byte before
    appendShortest(out, x);
    return;
  }
  char* o = out.Room(kLayoutRoom);
  *o = '-';
  o += negative;
  char* const early = o - 1;
  const char kept = *early;
  // [early, e): the digits with the point after the first; then "e+NN" (from 15 to 19).
  const char* const end =
      std::to_chars(early, early + 32, std::fabs(x), std::chars_format::scientific).ptr;
  const char* const e = end - 4;
  const int length = (end[-2] - '0') * 10 + (end[-1] - '0') + 1;
  const auto count = static_cast<size_t>(e - early > 1 ? e - early - 1 : 1);
  o[0] = *early;
  *early = kept;
  std::memset(o + count, '0', 24);  // over "e+NN", up to the length
  out.Commit(o + length);
}

// Appends the canonical form of an integer literal: an optional '-' and decimal digits without a
// leading zero, of a magnitude that fits an unsigned 64-bit integer. The value is read exactly, so
// only magnitudes from 2^53 on, where doubles skip integers, need the shortest round-trip digits.
void appendInteger(Sink& out, std::string_view literal) {
  const bool negative = literal[0] == '-';
  const std::string_view digits = literal.substr(negative ? 1 : 0);
  uint64_t v = 0;
  size_t i = 0;
  if constexpr (std::endian::native == std::endian::little) {
    for (; i + 8 <= digits.size(); i += 8) v = v * 100'000'000 + eightDigits(digits.data() + i);
  }
  for (; i < digits.size(); ++i) v = v * 10 + static_cast<uint64_t>(digits[i] - '0');
  if (v < kExactIntegerLimit) {
    out.Put(literal);  // its own canonical text
    return;
  }
  // The conversion rounds to nearest, ties to even, as reading the decimal text would.
  const double x = static_cast<double>(v);
  appendLargeInteger(out, negative ? -x : x);
}

// The value of an exponent's digits (at most four).
int exponentValue(const NumberParts& n) {
  int e = 0;
  for (char c : n.exponent) e = e * 10 + (c - '0');
  return n.negative_exponent ? -e : e;
}

// A mantissa of one digit other than zero and a fraction that does not end in zero, and a value
// in the exponential layout: the mantissa as written is the layout's.
bool isLayoutMantissa(const NumberParts& n, int exponent) {
  if (n.whole.size() != 1 || n.whole[0] == '0' || n.fraction.size() >= kMaxShortDigits ||
      (!n.fraction.empty() && n.fraction.back() == '0')) {
    return false;
  }
  const int point = exponent + 1;  // value = 0.digits * 10^point
  return !(-6 < point && point <= 21) && kMinShortPoint <= point && point <= kMaxShortPoint;
}

// An exponent written as the layout writes it: 'e', its sign, at most three digits without a
// leading zero.
bool isLayoutExponent(const NumberParts& n) {
  const char* const digits = n.exponent.data();  // a mantissa digit and 'e' come before
  return n.has_exponent && n.exponent.size() <= 3 && digits[0] != '0' && digits[-2] == 'e' &&
         (digits[-1] == '+' || digits[-1] == '-');
}

// The parts without the zeros at the end of the fraction (an empty fraction when it is all zeros):
// the same value, and where the text is cut for its canonical form.
NumberParts withoutTrailingZeros(NumberParts n) {
  const size_t last = n.fraction.find_last_not_of('0');
  n.fraction = last == std::string_view::npos ? std::string_view() : n.fraction.substr(0, last + 1);
  return n;
}

// The literal up to end, the end of one of its parts.
std::string_view literalUpTo(std::string_view literal, const char* end) {
  return literal.substr(0, static_cast<size_t>(end - literal.data()));
}

// When the mantissa, without the zeros that end its fraction, is the layout's (above), only the
// exponent is written anew. False, appending nothing, otherwise.
bool appendScientific(Sink& out, std::string_view literal, const NumberParts& n, int exponent) {
  const NumberParts cut = withoutTrailingZeros(n);
  if (!isLayoutMantissa(cut, exponent)) return false;
  out.Put(literalUpTo(literal, cut.fraction.empty() ? cut.whole.data() + 1
                                                    : cut.fraction.data() + cut.fraction.size()));
  char* o = out.Room(8);
  out.Commit(putExponent(o, exponent));
  return true;
}

// A decimal whose fraction ends in zeros ("2.50", "7.0"): its form is its text without them (and
// without the point when nothing is left after it) when that is canonical. False, appending
// nothing, otherwise.
bool appendTrimmedDecimal(Sink& out, std::string_view literal, const NumberParts& n) {
  if (n.has_exponent || n.fraction.empty() || n.fraction.back() != '0') return false;
  const NumberParts cut = withoutTrailingZeros(n);
  if (cut.fraction.empty()) {  // an integer
    if (!isShortInteger(cut)) return false;
    if (cut.whole == "0") {  // a zero of either sign
      out.Put('0');
      return true;
    }
    out.Put(literalUpTo(literal, cut.whole.data() + cut.whole.size()));
    return true;
  }
  if (!isCanonicalDecimal(cut)) return false;
  out.Put(literalUpTo(literal, cut.fraction.data() + cut.fraction.size()));
  return true;
}

// At most 15 significant digits in the normal range: by DBL_DIG, the digits of the text are the
// shortest round-trip digits of its double. False, appending nothing, otherwise.
bool appendShortDecimal(Sink& out, std::string_view literal, const NumberParts& n) {
  if (isCanonicalDecimal(n)) {
    out.Put(literal);
    return true;
  }
  if (appendTrimmedDecimal(out, literal, n)) return true;
  if (n.exponent.size() > 4) return false;
  const int exponent = exponentValue(n);
  if (appendScientific(out, literal, n, exponent)) return true;
  // The significant digits run from the first non-zero digit to the last, across the point.
  char digits[2 * kBlock];  // the layout copies whole blocks
  int count = 0;
  int point = 0;  // value = 0.digits * 10^point
  const size_t whole_zeros = std::min(n.whole.find_first_not_of('0'), n.whole.size());
  std::string_view head = n.whole.substr(whole_zeros);
  std::string_view tail = n.fraction;
  if (head.empty()) {
    const size_t zeros = std::min(tail.find_first_not_of('0'), tail.size());
    point = -static_cast<int>(zeros);
    tail.remove_prefix(zeros);
  } else {
    point = static_cast<int>(head.size());
  }
  const size_t last = tail.find_last_not_of('0');
  tail = last == std::string_view::npos ? std::string_view() : tail.substr(0, last + 1);
  if (tail.empty()) head = head.substr(0, head.find_last_not_of('0') + 1);
  if (head.size() + tail.size() > kMaxShortDigits) return false;
  for (char c : head) digits[count++] = c;
  for (char c : tail) digits[count++] = c;
  if (count == 0) {
    out.Put('0');
    return true;
  }
  point += exponent;
  if (point < kMinShortPoint || point > kMaxShortPoint) return false;
  appendEcmaDigits(out, n.negative, digits, count, point);
  return true;
}

}  // namespace

namespace {

// True when a number token (literal) taken apart is plainly its own canonical form: an integer of
// at most 15 digits other than "-0" (below 2^53, so exact), a canonical decimal, or a short
// mantissa and an exponent both as the exponential layout writes them.
bool isOwnCanonicalForm(std::string_view literal, const NumberParts& parts) {
  if (parts.integer()) return isShortInteger(parts) && literal != "-0";
  if (!parts.has_exponent) return isCanonicalDecimal(parts);
  return isLayoutExponent(parts) && isLayoutMantissa(parts, exponentValue(parts));
}

// The canonical form of a whole number token (literal) taken apart; false, appending nothing,
// when its magnitude is beyond the double range. Literals that are their own form are copied on
// the way, each kind where its own test comes.
bool appendNumber(Sink& out, std::string_view literal, const NumberParts& parts) {
  if (parts.integer()) {
    if (literal == "-0") {
      out.Put('0');
      return true;
    }
    if (isShortInteger(parts)) {
      out.Put(literal);
      return true;
    }
    // Without leading zeros, up to 19 digits always fit 64 bits, and 20 up to its largest value.
    constexpr std::string_view kMax = "18446744073709551615";
    if (parts.whole.size() < kMax.size() || (parts.whole.size() == kMax.size() && parts.whole <= kMax)) {
      appendInteger(out, literal);
      return true;
    }
  }
  if (appendShortDecimal(out, literal, parts)) return true;
  double x = 0;
  bool overflow = false;
  ParseDouble(literal, x, overflow);
  if (overflow) return false;
  AppendEcmaDouble(out, x);
  return true;
}

}  // namespace

bool IsOwnCanonicalNumber(std::string_view literal) {
  bool own = false;
  return ScanNumber(literal, &own) == literal.size() && own;
}

NumberToken AppendNumberToken(Sink& out, std::string_view text, bool whole) {
  const NumberParts parts = parseNumber(text);
  if (parts.length == 0 || (whole && parts.length != text.size())) return {};
  const std::string_view literal = text.substr(0, parts.length);
  return {parts.length, !appendNumber(out, literal, parts)};
}

size_t PlainRun(std::string_view s, size_t i) {
  const size_t n = s.size();
  while (i + 8 <= n) {
    uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    const uint64_t hits = zeroBytes(w ^ (kOnes * '"')) | zeroBytes(w ^ (kOnes * '\\')) |
                          bytesBelow(w, 0x20);
    if (hits) return i + static_cast<size_t>(std::countr_zero(hits) / 8);
    i += 8;
  }
  while (i < n) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == '"' || c == '\\' || c < 0x20) return i;
    ++i;
  }
  return n;
}

bool ParseDouble(std::string_view text, double& x, bool& overflow) {
  overflow = false;
  const char* end = text.data() + text.size();
  const auto res = std::from_chars(text.data(), end, x, std::chars_format::general);
  if (text.empty() || res.ptr != end || res.ec == std::errc::invalid_argument) return false;
  if (res.ec == std::errc::result_out_of_range) {
    const bool negative = !text.empty() && text[0] == '-';
    if (literalIsHuge(text)) {
      overflow = true;
      x = negative ? -std::numeric_limits<double>::max() : std::numeric_limits<double>::max();
    } else {
      x = negative ? -0.0 : 0.0;
    }
  }
  return true;
}

size_t ScanNumber(std::string_view s, bool* own_canonical) {
  const NumberParts parts = parseNumber(s);
  if (own_canonical) {
    *own_canonical = parts.length != 0 && isOwnCanonicalForm(s.substr(0, parts.length), parts);
  }
  return parts.length;
}

}  // namespace qel::jsontext
