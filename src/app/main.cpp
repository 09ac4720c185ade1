// tracer <instance number>: the signalling tracer service.
#include "app/tracer_main.h"

int main(int argc, char** argv) {
  return tracer::TracerMain(argc, argv);
}
