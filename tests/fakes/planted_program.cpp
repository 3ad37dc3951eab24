// A program planted where a careless start would find it (the working folder, the test
// program's folder) under the name of a system program. When started, it appends one line
// to the file named by PLANTED_PROGRAM_MARKER, so a test sees that it ran, and exits.
#include <cstdlib>
#include <fstream>

int main(int argc, char** argv) {
  const char* marker = std::getenv("PLANTED_PROGRAM_MARKER");
  if (!marker || !*marker) return 1;
  std::ofstream out(marker, std::ios::app | std::ios::binary);
  out << "ran";
  for (int i = 1; i < argc; ++i) out << ' ' << argv[i];
  out << '\n';
  return 0;
}
