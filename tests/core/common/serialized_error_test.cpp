/*
 * Checks the byte form of error chains against bytes that a Python script writes on its own, so
 * that a mistake shared by the writer and the reader cannot hide. GoldenChain builds the chain in
 * memory and GoldenBytes supplies its expected bytes with the offset where each entry ends; the
 * tests compare the two, then cut, damage or extend the bytes and count the entries that survive.
 * Entries splits a chain into its links and Describe turns one link into text for comparison. The
 * last tests cover DynamicBuffer and GlobalString by themselves.
 */
#include <errno.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/common/dynamic_buffer.h"
#include "core/common/error.h"
#include "core/common/error_kind.h"
#include "core/common/global_string.h"
#include "tests/support/test_support.h"

COMMON_ERROR_KIND(GoldenTestError, "path,name,count,owner,$module", {"path", Common::ErrorField::AString},
                  {"name", Common::ErrorField::WString}, {"count", Common::ErrorField::Number},
                  {"owner", Common::ErrorField::AString});

namespace {

using TestSupport::FromHex;
using TestSupport::ToHex;

// The chain that serialized_error_golden.py writes independently.
Common::Error GoldenChain() {
  // The head covers the harder values: text outside ASCII, a character beyond U+FFFF that takes
  // two UTF-16 units, a number whose eight bytes all differ so that a wrong byte order shows, and
  // a null string for owner.
  Common::Error head = Common::MakeError(
      Common::LineTag{0x1122334455667788, "core/file/unix/posix_file.cpp", "Open", 812}, 0x40011,
      _ErrorMetaclass_GoldenTestError, u"Cannot open \u201cdata.bin\u201d", "/var/tmp/data.bin",
      u"Gr\u00fc\u00dfe \u2713 \U0001d11e", 0x0102030405060708ull, static_cast<const char*>(nullptr));
  // This entry has a location with a tag but no file, function or line. AddPosixError then puts a
  // third entry behind it, which gives the chain its length of 3.
  Common::Error reason(Common::LineTag{0xAABB000000000042, nullptr, nullptr, 0}, 0x2470007, "narrow \xe9");
  reason.AddPosixError(Common::LineTag{0x0F0F0F0F0F0F015A, "core/common/error.cpp", "AddPosixError", 346}, ENOENT);
  head.SetReason(reason);
  return head;
}

struct Golden {
  std::string bytes;
  // The first entry is bytes 0 up to ends[0], and entry i after it runs from ends[i - 1] up to
  // ends[i].
  std::vector<std::size_t> ends;  // offsets just past each entry
};

const Golden& GoldenBytes() {
  // The script runs once per process, on first use. It prints the bytes as one hex word and then
  // the end offsets as decimal numbers.
  static const Golden golden = [] {
    std::istringstream out(TestSupport::RunCommand(
        TestSupport::Python() + " " + TestSupport::ShellQuote(TestSupport::SourcePath("tests/core/common/serialized_error_golden.py"))));
    Golden g;
    std::string hex;
    out >> hex;
    g.bytes = FromHex(hex);
    for (std::size_t end; out >> end;) g.ends.push_back(end);
    return g;
  }();
  return golden;
}

std::string Serialize(const Common::Error& e) {
  unsigned size = 0;
  std::unique_ptr<char[]> data(e.Serialize(size));
  // The serialized form contains NUL bytes, so the string is built from the reported size and not
  // up to a terminator.
  return std::string(data.get(), size);
}

// Deserializes from a heap block of exactly the given bytes, so a read past them is caught.
Common::Error Deserialize(const std::string& bytes) {
  // An empty string is passed on as a null pointer with size 0.
  std::unique_ptr<char[]> copy(bytes.empty() ? nullptr : new char[bytes.size()]);
  if (!bytes.empty()) std::memcpy(copy.get(), bytes.data(), bytes.size());
  return Common::Error::Deserialize(copy.get(), static_cast<unsigned>(bytes.size()));
}

std::vector<Common::Error> Entries(const Common::Error& e) {
  std::vector<Common::Error> entries;
  // A success value marks the end of the chain, so a successful result gives an empty list. Each
  // element still carries the reasons behind it.
  for (Common::Error i = e; i.IsError(); i = i.GetReason()) entries.push_back(i);
  return entries;
}

// Everything an entry carries, as one comparable text.
std::string Describe(const Common::Error& e) {
  std::ostringstream out;
  const Common::LineTag& at = e.GetLocation();
  out << std::hex << e.GetCode() << "|" << at.tag << "|" << (at.file ? at.file : "(null)") << "|"
      << (at.function ? at.function : "(null)") << "|" << std::dec << at.line << "|"
      << ToHex(std::string(reinterpret_cast<const char*>(e.GetText().data()), e.GetText().size() * 2));
  std::string list = e.GetFieldList();
  out << "|" << list;
  std::istringstream names(list);
  for (std::string name; std::getline(names, name, ',');) {
    const char* a = e.GetAString(name.c_str());
    const char16_t* w = e.GetWString(name.c_str());
    out << "|" << name << "=";
    // A getter returns null for a field of another type, so trying them in turn finds the type. A
    // string field that reads as null falls through to the number and prints as N:0.
    if (a)
      out << "A:" << a;
    else if (w)
      out << "W:" << ToHex(std::string(reinterpret_cast<const char*>(w), std::char_traits<char16_t>::length(w) * 2));
    else
      out << "N:" << e.GetNumber(name.c_str());
  }
  return out.str();
}

TEST(SerializedError, MatchesTheIndependentlyWrittenBytes) {
  const Golden& golden = GoldenBytes();
  // Without this check a script that failed would show up only as a confusing difference in the
  // bytes.
  ASSERT_EQ(golden.ends.size(), 3u);
  EXPECT_EQ(ToHex(Serialize(GoldenChain())), ToHex(golden.bytes));
}

TEST(SerializedError, DeserializesToAnEqualChainThatSerializesAlike) {
  const Golden& golden = GoldenBytes();
  const Common::Error original = GoldenChain();
  const Common::Error copy = Deserialize(golden.bytes);
  const auto expected = Entries(original), actual = Entries(copy);
  ASSERT_EQ(actual.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(Describe(actual[i]), Describe(expected[i])) << "entry " << i;
  EXPECT_EQ(ToHex(Serialize(copy)), ToHex(golden.bytes));

  // Fields answer only for their own type; the module is the one that made the error.
  const Common::Error& head = actual[0];
  EXPECT_STREQ(head.GetFieldList(), "path,name,count,owner,$module");
  EXPECT_EQ(head.GetNumber("path"), 0u);
  EXPECT_EQ(head.GetWString("path"), nullptr);
  EXPECT_EQ(head.GetAString("count"), nullptr);
  EXPECT_EQ(head.GetNumber("count"), 0x0102030405060708u);
  EXPECT_EQ(head.GetNumber("owner"), 0u);
  EXPECT_EQ(head.GetAString("missing"), nullptr);
  EXPECT_EQ(head.GetNumber("missing"), 0u);
  EXPECT_EQ(head.GetAString(nullptr), nullptr);
  EXPECT_EQ(head.GetWString("name"), std::u16string(u"Gr\u00fc\u00dfe \u2713 \U0001d11e"));
  EXPECT_STREQ(head.GetAString("$module"), "onramp_macia64_43461");
  // The entry made by AddPosixError keeps the errno value in a number field named code.
  EXPECT_EQ(actual[2].GetNumber("code"), static_cast<std::uint64_t>(ENOENT));
  EXPECT_EQ(actual[1].GetLocation().file, nullptr);
  EXPECT_EQ(actual[1].GetLocation().function, nullptr);
  EXPECT_EQ(actual[1].GetLocation().line, 0u);
}

TEST(SerializedError, EveryTruncationGivesAPrefixOfTheChain) {
  const Golden& golden = GoldenBytes();
  std::vector<std::string> full;
  for (const auto& e : Entries(Deserialize(golden.bytes))) full.push_back(Describe(e));
  ASSERT_EQ(full.size(), 3u);
  for (std::size_t n = 0; n <= golden.bytes.size(); ++n) {
    const auto entries = Entries(Deserialize(golden.bytes.substr(0, n)));
    // Counts the entries that lie wholly within the first n bytes. If the ends were 100, 150 and
    // 200, a cut at 149 would leave one entry and a cut at 150 two; a partly present entry must be
    // dropped, not returned with missing fields.
    std::size_t complete = 0;
    while (complete < golden.ends.size() && golden.ends[complete] <= n) ++complete;
    ASSERT_EQ(entries.size(), complete) << "cut at " << n;
    for (std::size_t i = 0; i < entries.size(); ++i) EXPECT_EQ(Describe(entries[i]), full[i]) << "cut at " << n;
  }
}

TEST(SerializedError, SuccessAndForeignInputAreSuccess) {
  // Success is the single leading byte 01 with no entries after it. Further down, changing just
  // that byte in a full chain makes the whole input read as success.
  EXPECT_EQ(Serialize(Common::Success), std::string("\x01", 1));
  EXPECT_TRUE(Deserialize(std::string("\x01", 1)).IsSuccess());
  EXPECT_TRUE(Deserialize("").IsSuccess());
  EXPECT_TRUE(Common::Error::Deserialize(nullptr, 0).IsSuccess());
  std::string other = GoldenBytes().bytes;
  other[0] = 0x02;
  EXPECT_TRUE(Deserialize(other).IsSuccess());
}

TEST(SerializedError, MalformedEntriesEndTheChain) {
  const Golden& golden = GoldenBytes();
  // This piece includes the leading byte of the stream, so it can be read alone. The second piece
  // is a bare entry and is valid only after a first one.
  const std::string first = golden.bytes.substr(0, golden.ends[0]);
  const std::string second = golden.bytes.substr(golden.ends[0], golden.ends[1] - golden.ends[0]);
  struct Case {
    const char* name;
    std::string bytes;
    std::size_t entries;
  };
  std::string badType = second;
  // The name takes 7 bytes and its NUL one, so offset 8 from the match is the letter that gives
  // the field's type.
  badType[badType.find(std::string("$module\0A", 9)) + 8] = 'X';
  std::string badText = second;
  badText[12] = '\xff';  // the text must be UTF-8
  std::string badWide = first;
  // The value starts 6 bytes after the match, past the name, its NUL and the type letter. C3 opens
  // a two-byte sequence, and 28 cannot continue it.
  badWide[badWide.find(std::string("name\0W", 6)) + 6] = '\xc3';
  badWide[badWide.find(std::string("name\0W", 6)) + 7] = '\x28';
  // Field names that would not stay one name in the entry's comma-separated list: "b,c" would make
  // "c" answer with the next field's value, "$line,x" would turn into the location once serialized.
  auto renamed = [](std::string entry, const std::string& from, const std::string& to) {
    // Appending the NUL as a character makes the search match the end of a stored name. A "\0"
    // literal would append nothing.
    const std::size_t at = entry.find(from + '\0');
    entry.replace(at, from.size(), to);
    return entry;
  };
  // The last column is the number of entries that must survive. A bad entry takes everything after
  // it along: damage in the first gives 0 even though the second is intact, and damage in the
  // second gives 1.
  const Case cases[] = {
      {"CommaInFieldName", renamed(first, "name", "b,c") + second, 0},
      {"LocationMarkerBeforeAComma", renamed(first, "count", "$line,x") + second, 0},
      {"CommaInSecondEntry", first + renamed(second, "$module", "$module,code"), 1},
      {"CodeZeroEndsTheChain", first + std::string(12, '\0') + second, 1},
      {"UnknownTypeByte", first + badType, 1},
      {"TextNotUtf8", first + badText, 1},
      {"WideValueNotUtf8", badWide + second, 0},
      {"ShortTail", first + second.substr(0, 11), 1},
      {"TrailingBytesAfterLastEntry", first + second + "xyz", 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Entries(Deserialize(c.bytes)).size(), c.entries) << c.name;
  }
}

TEST(SerializedError, EntriesFromOneSourceFileShareItsName) {
  const std::string bytes = GoldenBytes().bytes;
  const Common::Error a = Deserialize(bytes), b = Deserialize(bytes);
  // These compare addresses, not text. The buffer behind each chain is already freed here, so the
  // names must live in storage of their own, which is the GlobalString table.
  EXPECT_EQ(a.GetLocation().file, b.GetLocation().file);
  EXPECT_EQ(a.GetLocation().function, b.GetLocation().function);
  EXPECT_EQ(a.GetLocation().file, GlobalString("core/file/unix/posix_file.cpp"));
}

TEST(SerializedError, CopiesOfDeserializedEntriesKeepTheirFields) {
  Common::Error copy = Deserialize(GoldenBytes().bytes);
  // Both handles share one block until one is changed. SetReason must then give shared its own
  // block, or the reason of copy would change too.
  Common::Error shared = copy;
  // Changing the reason of a shared head copies the head byte for byte.
  shared.SetReason(Common::Error(COMMON_LINE_TAG, 7, u"new reason"));
  ASSERT_NE(shared.GetData(), copy.GetData());
  EXPECT_EQ(Describe(shared), Describe(copy));
  EXPECT_EQ(shared.GetReason().GetText(), u"new reason");
}

TEST(SerializedError, OutOfMemoryStandsForTheEntryThatCouldNotBeMade) {
  auto* const saved = Common::Detail::ErrorBlockAllocate;
  // Every block allocation fails from here on. The hook is global, so it is put back before the
  // checks, which may need to allocate.
  Common::Detail::ErrorBlockAllocate = [](std::size_t) -> void* { return nullptr; };
  const Common::Error e = Deserialize(GoldenBytes().bytes);
  Common::Detail::ErrorBlockAllocate = saved;
  EXPECT_EQ(e.GetCode(), Common::OutOfMemoryErrorCode);
  EXPECT_TRUE(e.GetReason().IsSuccess());
}

TEST(DynamicBuffer, AddsOverwritesAndGrows) {
  DynamicBuffer buffer;
  EXPECT_EQ(buffer.GetSize(), 0u);
  EXPECT_TRUE(buffer.Add("abc", 3));
  // A null source appends zero bytes, which are the two NULs at the end of the expected text.
  EXPECT_TRUE(buffer.Add(nullptr, 2));
  buffer.Overwrite(1, "XY", 2);
  EXPECT_EQ(std::string(buffer.GetData(), buffer.GetSize()), std::string("aXY\0\0", 5));
  std::string big;
  // Adding 5000 single bytes makes the buffer grow many times over, and the comparison shows that
  // earlier content survives.
  for (int i = 0; i < 5000; ++i) {
    const char c = static_cast<char>('a' + i % 26);
    buffer.Add(&c, 1);
    big += c;
  }
  EXPECT_EQ(std::string(buffer.GetData() + 5, buffer.GetSize() - 5), big);
  testing::internal::CaptureStderr();
  // The buffer holds 5005 bytes, so two bytes at offset 5004 would end one too far. The write is
  // refused whole: the last byte stays 'h' and does not become '1'.
  buffer.Overwrite(buffer.GetSize() - 1, "12", 2);  // past the end: refused
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Assertion failed: inside"), std::string::npos);
  EXPECT_EQ(buffer.GetData()[buffer.GetSize() - 1], big.back());
  // Detach hands the array to the caller, who must delete it, and leaves the buffer empty.
  std::unique_ptr<char[]> taken(buffer.Detach());
  EXPECT_EQ(buffer.GetSize(), 0u);
  EXPECT_EQ(std::string(taken.get(), 3), "aXY");
}

TEST(GlobalString, GivesOneStoredCopyPerText) {
  std::string text = "interned text";
  const char* first = GlobalString(text.c_str());
  EXPECT_NE(first, text.c_str());
  EXPECT_STREQ(first, "interned text");
  // Changing the source afterwards must not reach the stored copy.
  text[0] = 'I';
  EXPECT_STREQ(first, "interned text");
  EXPECT_EQ(GlobalString("interned text"), first);
  EXPECT_NE(GlobalString("Interned text"), first);
  EXPECT_EQ(GlobalString(nullptr), nullptr);

  std::vector<std::thread> threads;
  // The vector has its full size before any thread starts, so each thread writes its own element
  // without a lock. The elements are read only after the joins.
  std::vector<const char*> seen(8);
  for (int i = 0; i < 8; ++i) threads.emplace_back([&, i] { seen[i] = GlobalString("shared by threads"); });
  for (auto& t : threads) t.join();
  for (const char* s : seen) EXPECT_EQ(s, seen[0]);
}

}  // namespace
