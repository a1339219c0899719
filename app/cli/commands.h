#pragma once
// The terminal front end's commands. Each returns the exit status: 0 done, 1 refused or failed,
// 2 wrong usage (the caller prints the usage).
#include <string>
#include <vector>

namespace tarvex::cli {

int run_upgrade(const std::vector<std::string>& args);
int run_inspect(const std::vector<std::string>& args);
int run_ports(const std::vector<std::string>& args);
int run_demo(const std::vector<std::string>& args, const char* argv0);

}  // namespace tarvex::cli
