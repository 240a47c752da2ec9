// A C++ program that only starts, prints one line and ends: the memory that
// any program built like vaultix takes before doing anything.
#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  const std::string name = argc > 0 ? argv[0] : "peer_minimal";
  std::printf("%s started\n", name.c_str());
  return 0;
}
