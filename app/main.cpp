// tavo: the desktop program.
#include "app/pcr_app.h"

int main(int argc, char** argv) {
  CPcrApp app(argc, argv);
  return app.startUp();
}
