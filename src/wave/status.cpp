// What Status says to a reader, the same on every system.

#include "wave/status.h"

std::string Status::WhatFailed() const {
  // The past participle of each operation, as "cannot be ..." takes it.
  static constexpr struct {
    const char* operation;
    const char* done;
  } kSaid[] = {
      {"open", "opened"},    {"read", "read"},          {"write", "written"},
      {"size", "measured"},  {"truncate", "truncated"}, {"sync", "written to the disk"},
      {"close", "closed"},   {"copy", "copied"},        {"inspect", "examined"},
      {"rename", "renamed"}, {"remove", "removed"},     {"make folder", "made"},
  };
  for (const auto& said : kSaid)
    if (operation == said.operation) return std::string("cannot be ") + said.done + ": " + reason;
  return reason;
}
