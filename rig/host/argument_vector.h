// An argument vector as a shell hands it to a program: the texts, and a
// null-ended array of pointers into them that stays valid while it lives.
#pragma once

#include <string>
#include <vector>

#include "firmware/efi_types.h"

namespace rig {

class ArgumentVector {
 public:
  void Set(const std::vector<std::u16string> &Arguments) {
    Texts = Arguments;
    Pointers.clear();
    for (auto &Text : Texts) Pointers.push_back(&Text[0]);
    Pointers.push_back(nullptr);
  }
  CHAR16 **Argv() { return Pointers.data(); }
  UINTN Argc() const { return Texts.size(); }

 private:
  std::vector<std::u16string> Texts;
  std::vector<CHAR16 *> Pointers;
};

}  // namespace rig
