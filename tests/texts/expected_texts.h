// The hand-written table of the utilities' messages (expected_texts.txt
// beside this file), read once for the host tests: the texts the product's
// output is compared with. The build names the file in EXPECTED_TEXTS_FILE.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

namespace expected {

struct Message {
  std::string Name;
  int Id = 0;  // the updater's identifier; 0 for a message only Romdump has
  std::string Language;  // "en" or "fr"
  std::u16string Text;
};

namespace detail {

[[noreturn]] inline void Refuse(const std::string &Why) {
  std::fprintf(stderr, "%s: %s\n", EXPECTED_TEXTS_FILE, Why.c_str());
  std::abort();
}

// A JSON string literal's body from Position (just past its opening quote)
// to its closing quote, which Position is left past.
inline std::u16string Unquote(const std::string &Line, size_t &Position) {
  std::u16string Text;
  while (Position < Line.size() && Line[Position] != '"') {
    char Next = Line[Position++];
    if (Next != '\\') {
      Text += static_cast<char16_t>(static_cast<unsigned char>(Next));
      continue;
    }
    if (Position >= Line.size()) break;
    Next = Line[Position++];
    switch (Next) {
      case 'r': Text += u'\r'; break;
      case 'n': Text += u'\n'; break;
      case 't': Text += u'\t'; break;
      case '"': Text += u'"'; break;
      case '\\': Text += u'\\'; break;
      case 'u':
        if (Position + 4 > Line.size()) Refuse("short \\u escape in: " + Line);
        Text += static_cast<char16_t>(std::stoul(Line.substr(Position, 4), nullptr, 16));
        Position += 4;
        break;
      default: Refuse(std::string("unknown escape \\") + Next + " in: " + Line);
    }
  }
  if (Position >= Line.size()) Refuse("unterminated text in: " + Line);
  ++Position;
  return Text;
}

inline Message ParseLine(const std::string &Line) {
  Message Entry;
  char Name[64], Id[8], Language[8];
  int Used = 0;
  if (std::sscanf(Line.c_str(), "%63s %7s %7s \"%n", Name, Id, Language, &Used) != 3 || Used == 0)
    Refuse("not NAME ID LANGUAGE \"TEXT\": " + Line);
  Entry.Name = Name;
  Entry.Id = std::string(Id) == "-" ? 0 : std::atoi(Id);
  Entry.Language = Language;
  size_t Position = static_cast<size_t>(Used);
  Entry.Text = Unquote(Line, Position);
  if (Line.find_first_not_of(" \t", Position) != std::string::npos)
    Refuse("text after the closing quote: " + Line);
  return Entry;
}

}  // namespace detail

// Every line of the table, in its order.
inline const std::vector<Message> &Table() {
  static const std::vector<Message> Messages = [] {
    std::ifstream Source(EXPECTED_TEXTS_FILE);
    if (!Source) detail::Refuse("cannot be read");
    std::vector<Message> Read;
    for (std::string Line; std::getline(Source, Line);) {
      if (Line.find_first_not_of(" \t") == std::string::npos || Line[0] == '#') continue;
      Read.push_back(detail::ParseLine(Line));
    }
    return Read;
  }();
  return Messages;
}

// The entry for Name in Language, or null when the table has none.
inline const Message *Find(const std::string &Name, const std::string &Language) {
  for (const Message &Entry : Table())
    if (Entry.Name == Name && Entry.Language == Language) return &Entry;
  return nullptr;
}

// Name's text in Language, each directive (%s, %d, %r, %08X, ...) replaced
// by the next of Arguments in turn. A message without a text in Language
// prints nothing; a name the table lacks in English is a mistake in a test.
inline std::u16string Text(const std::string &Name, std::initializer_list<std::u16string> Arguments = {},
                           const std::string &Language = "en") {
  if (Find(Name, "en") == nullptr) detail::Refuse("no message " + Name);
  const Message *Entry = Find(Name, Language);
  if (Entry == nullptr) return u"";
  std::u16string Filled;
  auto Argument = Arguments.begin();
  const std::u16string &Format = Entry->Text;
  for (size_t Index = 0; Index < Format.size(); ++Index) {
    if (Format[Index] != u'%' || Index + 1 >= Format.size()) {
      Filled += Format[Index];
      continue;
    }
    size_t End = Index + 1;
    while (End < Format.size() && Format[End] >= u'0' && Format[End] <= u'9') ++End;
    if (Argument == Arguments.end()) detail::Refuse("too few arguments for " + Name);
    Filled += *Argument++;
    Index = End;
  }
  if (Argument != Arguments.end()) detail::Refuse("too many arguments for " + Name);
  return Filled;
}

inline std::u16string French(const std::string &Name, std::initializer_list<std::u16string> Arguments = {}) {
  return Text(Name, Arguments, "fr");
}

}  // namespace expected
