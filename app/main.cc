#include "app/driver.h"

int main(int argc, char** argv) {
  RunBackup(argc, argv);
}
