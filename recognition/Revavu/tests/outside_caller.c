/* A program that knows the magnetic-waveform recognisers only by their published block: it
   loads a library by absolute path, registers its buffers for handles, sets the speed and reads
   one waveform.
     revavu_outside_caller <library> <prefix> <speed> <sample file>
   prints "rc=<code> version=<n> speed=<n> status=<n> rejects=<n> count=<n> text=[<text>]". */
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#pragma pack(push, 1)
/* Packed to one byte so the layout is fixed: 24 bytes up to confidence, 128 of confidence, then 1
   + 1 + 2, which makes 156. The buffer fields are 32 bits wide and carry handles, since a 64-bit
   pointer would not fit. */
typedef struct {
  uint32_t samples;
  uint16_t sample_count;
  uint8_t reserved[6];
  uint32_t text;
  uint32_t image;
  uint32_t positions;
  uint8_t confidence[128];
  uint8_t reject_count;
  uint8_t unused;
  uint16_t status;
} RecogBlock;
#pragma pack(pop)

typedef int32_t (*VersionFn)(char*);
typedef int32_t (*SpeedFn)(int32_t);
typedef int32_t (*RecogFn)(RecogBlock*);
typedef uint32_t (*RegisterFn)(const void*, uint32_t);
typedef void (*ReleaseFn)(uint32_t);

/* Joins prefix and name, so "MI_E13B_" and "recog" look up "MI_E13B_recog". A symbol the library
   lacks comes back null, which main tests for all five exports together. */
static void* Bind(void* library, const char* prefix, const char* name) {
  char full[64];
  snprintf(full, sizeof full, "%s%s", prefix, name);
  return dlsym(library, full);
}

int main(int argc, char** argv) {
  if (argc != 5 || argv[1][0] != '/') {
    fprintf(stderr, "usage: %s <absolute library path> <prefix> <speed> <sample file>\n", argv[0]);
    return 2;
  }
  /* Stops before any call if this compiler lays the block out at another size than the 156 bytes. */
  if (sizeof(RecogBlock) != 156) return 2;
  void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    fprintf(stderr, "cannot load %s: %s\n", argv[1], dlerror());
    return 2;
  }
  VersionFn version = (VersionFn)Bind(library, argv[2], "version");
  SpeedFn setspeed = (SpeedFn)Bind(library, argv[2], "setspeed");
  RecogFn recog = (RecogFn)Bind(library, argv[2], "recog");
  /* The handle functions carry no prefix: both libraries export them under the same names. */
  RegisterFn reg = (RegisterFn)dlsym(library, "kvx_handle_register");
  ReleaseFn release = (ReleaseFn)dlsym(library, "kvx_handle_release");
  if (!version || !setspeed || !recog || !reg || !release) {
    fprintf(stderr, "an export is missing\n");
    return 2;
  }
  FILE* f = fopen(argv[4], "rb");
  if (!f) return 2;
  /* 40000 bytes at most are read, so the count fits the block's 16-bit sample_count. */
  static uint8_t samples[40000];
  size_t count = fread(samples, 1, sizeof samples, f);
  fclose(f);

  static char version_text[100];
  int32_t number = version(version_text);
  int32_t speed = setspeed(atoi(argv[3]));
  static char text[71];
  static uint16_t positions[72];
  RecogBlock block;
  /* Clearing the block leaves image at zero, as no image is registered here. */
  memset(&block, 0, sizeof block);
  block.samples = reg(samples, (uint32_t)count);
  block.sample_count = (uint16_t)count;
  block.text = reg(text, sizeof text);
  block.positions = reg(positions, sizeof positions);
  int32_t rc = recog(&block);
  /* version_text holds two strings, the second starting at byte 64. The count is the low byte of
     positions[0] plus one, so 30 there prints 31; it prints 0 when the call failed or status has
     bit 2 set. */
  printf("rc=%d version=%d/%s/%s speed=%d status=%d rejects=%d count=%d text=[%s]\n", rc, number,
         version_text, version_text + 64, speed, block.status, block.reject_count,
         rc == 0 && !(block.status & 2) ? (positions[0] & 0xFF) + 1 : 0, text);
  /* The handles go back before dlclose, because release points to code reached through the loaded
     library. */
  release(block.samples);
  release(block.text);
  release(block.positions);
  dlclose(library);
  return 0;
}
