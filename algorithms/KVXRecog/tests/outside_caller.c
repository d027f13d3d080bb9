/* A program that knows the recognition library only by its published blocks: it loads the
   library by absolute path, registers its buffers for handles and reads one waveform.
     kvxrecog_outside_caller <library> <font> <rate> <sample file>
   prints "rc=<code> version=<n> count=<n> status=<n> text=[<laid-out text>]". */
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#pragma pack(push, 1)
/* Packing to one byte makes the layout 4 + 1 + 3 + 6 x 4 = 32 bytes, the value main puts in size.
   samples, version_out and result carry handles from reg, not addresses, so 32 bits are enough on
   a 64-bit platform. */
typedef struct {
  uint32_t size;
  uint8_t font;
  uint8_t unused[3];
  uint32_t samples;
  uint32_t sample_count;
  uint32_t sampling_rate;
  uint32_t options;
  uint32_t version_out;
  uint32_t result;
} MicrBlock;

/* Six four-byte fields, 24 bytes. Apart from size, each holds the handle of a buffer for the
   library to fill. */
typedef struct {
  uint32_t size;
  uint32_t count_out;
  uint32_t characters_out;
  uint32_t positions_out;
  uint32_t text_out;
  uint32_t status_out;
} ResultBlock;
#pragma pack(pop)

typedef int32_t (*RecogFn)(const MicrBlock*);
typedef uint32_t (*RegisterFn)(const void*, uint32_t);
typedef void (*ReleaseFn)(uint32_t);

int main(int argc, char** argv) {
  if (argc != 5 || argv[1][0] != '/') {
    fprintf(stderr, "usage: %s <absolute library path> <font> <rate> <sample file>\n", argv[0]);
    return 2;
  }
  /* RTLD_NOW resolves undefined functions here, so a library with one missing fails at this check
     with a dlerror text and not later in a call. */
  void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    fprintf(stderr, "cannot load %s: %s\n", argv[1], dlerror());
    return 2;
  }
  RecogFn recog = (RecogFn)dlsym(library, "Recog_MICR");
  RegisterFn reg = (RegisterFn)dlsym(library, "kvx_handle_register");
  ReleaseFn release = (ReleaseFn)dlsym(library, "kvx_handle_release");
  /* The last three exports are looked up but not called: this run only proves that they are
     present. */
  if (!recog || !reg || !release || !dlsym(library, "Recog_SMP_MICR") ||
      !dlsym(library, "Recog_OCR") || !dlsym(library, "Recog_OmniFont")) {
    fprintf(stderr, "an export is missing\n");
    return 2;
  }
  FILE* f = fopen(argv[4], "rb");
  if (!f) return 2;
  /* Static, to keep 200,000 bytes off the stack. A longer file is cut to that size, and count is
     what was really read. */
  static int8_t samples[200000];
  size_t count = fread(samples, 1, sizeof samples, f);
  fclose(f);

  /* Starting at -1 lets the printed line show which outputs the library did not write. */
  int32_t version = -1, n = -1, status = -1;
  static char characters[130];
  static int32_t positions[130];
  static char text[131];
  ResultBlock result = {24, reg(&n, 4), reg(characters, sizeof characters),
                        reg(positions, sizeof positions), reg(text, sizeof text), reg(&status, 4)};
  MicrBlock block = {32, (uint8_t)atoi(argv[2]), {0, 0, 0}, reg(samples, (uint32_t)count),
                     (uint32_t)count, (uint32_t)strtoul(argv[3], NULL, 10), 0, reg(&version, 4),
                     reg(&result, sizeof result)};
  int32_t rc = recog(&block);
  printf("rc=%d version=%d count=%d status=%d text=[%s]\n", rc, version, n, status, text);
  /* All eight handles go back before dlclose, because release points into the library. */
  release(block.samples);
  release(block.version_out);
  release(block.result);
  release(result.count_out);
  release(result.characters_out);
  release(result.positions_out);
  release(result.text_out);
  release(result.status_out);
  dlclose(library);
  return 0;
}
