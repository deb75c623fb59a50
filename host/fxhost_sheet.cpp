// fxhost sheet: a contact sheet of one input frame rendered at a sweep of parameter values.
#include <cstdio>

int RunSheetCommand(int argc, char** argv);

int RunSheetCommand(int argc, char** argv) {
  (void)argc;
  (void)argv;
  std::fprintf(stderr, "fxhost: 'sheet' is not built yet\n");
  return 1;
}
