#include <unistd.h>

#include <iostream>

#include "main/driver.h"

int main(int argc, char** argv) {
  return marbleton::run(argc, argv, STDOUT_FILENO, std::cerr);
}
