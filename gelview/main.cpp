/*
 * Builds the application object and exits with run()'s result.
 */
#include "gelview/gel_view_app.h"

int main(int argc, char** argv) {
  CGelViewApp app(argc, argv);
  return app.run();
}
