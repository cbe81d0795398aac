#pragma once
// Tests of files the program cannot read: root reads a file of any mode, so the reading runs in a
// child process as an ordinary user.
#include <sys/types.h>

#include <functional>
#include <string>

namespace testing_support {

// The ordinary user the children run as (nobody), and another one that owns "another user's file".
inline constexpr uid_t kOrdinaryUser = 65534;
inline constexpr uid_t kOtherUser = 65533;

// Runs work in a child process, as kOrdinaryUser when the test runs as root; the child's exit
// status (128 + the signal when it was killed).
int RunAsOrdinaryUser(const std::function<void()>& work);

// Makes folder (a test's data folder) and the given parent folder belong to kOrdinaryUser, as a
// user owns theirs, and lets that user pass through the test's temporary folders above them.
void HandToOrdinaryUser(const std::string& folder, const std::string& parent);

}  // namespace testing_support
