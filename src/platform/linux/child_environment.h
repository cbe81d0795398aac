#pragma once
// Variables the program sets for the libraries it loads (WebKit reads some of its switches from the
// environment) are the program's own business: the programs it starts get the environment the
// user gave it.
#include <gio/gio.h>

#include <vector>

namespace platform {

// Sets `name` unless the user set it already, and remembers that we did. Only while no other
// thread runs: the environment is not safe to change beside readers.
void SetOwnVariable(const char* name, const char* value);

// The environment for a program we start: ours, without the variables only we set. The pointers
// are the environment's own strings.
std::vector<char*> ChildEnvironment();

// Keeps the variables only we set out of what `context` launches.
void KeepOwnVariablesOut(GAppLaunchContext* context);

}  // namespace platform
