// Every line marked "plant" writes to the console; no other line does.
#include <iostream>
void f() { const char* s = "std::cout"; (void)s; std::cout << 1; } // plant
// std::cout, printf("x"), fwrite(b, 1, 1, stdout) and write(1, b, 1) in a comment are fine;
/* so is std::cerr << stdout
   in a block comment. */
void g(std::FILE* file, int descriptor, char* buffer, Table& table, Logger* logger, std::ostream& out)
{
  const char* text = "std::cerr << printf(\"x\") << stdout, write(2, b, 1)";
  std::cerr << text; // plant
  std::clog << 3; // plant
  std::wcout << L"w"; // plant
  using std::cout; // plant
  cout << 4; // plant
  printf("%d", 1); // plant
  std::printf("%d", 1); // plant
  ::printf("%d", 1); // plant
  std :: printf("%d", 1); // plant
  std::vprintf("%d", arguments); // plant
  puts("x"); // plant
  std::puts("x"); // plant
  putchar('x'); // plant
  std::putchar('x'); // plant
  std::perror("x"); // plant
  std::fprintf(stdout, "x"); // plant
  fprintf(stderr, "%s", text); // plant
  std::fputs("x", stdout); // plant
  fputc('x', stderr); // plant
  putc('x', stdout); // plant
  std::fwrite(buffer, 1, 4, stdout); // plant
  fwrite(buffer, 1, 4,
         stderr); // plant
  std::fflush(stdout); // plant
  write(1, "x", 1); // plant
  ::write(2, buffer, 1); // plant
  write(STDOUT_FILENO, buffer, 1); // plant
  dprintf(2, "x"); // plant
  dup2(descriptor, STDERR_FILENO); // plant
  out << "to a stream of the caller's";
  out.write(buffer, 4);
  table.printf("x");
  logger->puts("x");
  Table::printf("x");
  std::snprintf(buffer, 4, "x");
  std::fprintf(file, "x");
  std::fwrite(buffer, 1, 4, file);
  write(descriptor, buffer, 4);
  const int junction_angle_stderr = 0;
  const int stdout_lines = junction_angle_stderr;
  (void)stdout_lines;
}
