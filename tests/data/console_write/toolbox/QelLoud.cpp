#include <iostream>
// std::cout in a comment is fine
void f() { const char* s = "std::cout"; (void)s; std::cout << 1; }
