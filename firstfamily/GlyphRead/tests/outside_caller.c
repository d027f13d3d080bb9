/* A program that knows the recogniser only by its published records: it loads the library by
   absolute path, registers the image for a handle and reads the code line of a raw grey image.
     glyphread_outside_caller <library> <image file> <width> <height> <first row> <right margin>
                              <start row> <end row>
   prints "rc=<code> rejects=<n> text=[<text>]". */
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#pragma pack(push, 1)
typedef struct {
  uint32_t pixels;
  int32_t width;
  int32_t height;
  int32_t first_row;
  int16_t right_margin;
  uint16_t reserved;
} MicrImage;

typedef struct {
  uint32_t reserved;
  int32_t start_row;
  int32_t end_row;
  char reference_text[128];
  int32_t reference_advance[128];
} MicrArea;

typedef struct {
  int32_t position;
  uint8_t first_choice;
  uint8_t zero1[3];
  int32_t first_confidence;
  uint8_t second_choice;
  uint8_t zero2[3];
  int32_t second_confidence;
} Result;
#pragma pack(pop)

typedef int32_t (*MicrFn)(const MicrImage*, const MicrArea*, char*, Result*, uint8_t*);
typedef uint32_t (*RegisterFn)(const void*, uint32_t);
typedef void (*ReleaseFn)(uint32_t);

int main(int argc, char** argv) {
  if (argc != 9 || argv[1][0] != '/') {
    fprintf(stderr, "usage: %s <absolute library path> <image> <w> <h> <first row> <margin> <start> <end>\n", argv[0]);
    return 2;
  }
  if (sizeof(MicrImage) != 20 || sizeof(MicrArea) != 652 || sizeof(Result) != 20) return 3;
  void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    fprintf(stderr, "cannot load %s: %s\n", argv[1], dlerror());
    return 2;
  }
  MicrFn recognise = (MicrFn)dlsym(library, "MICR_OCR_recognition");
  RegisterFn reg = (RegisterFn)dlsym(library, "kvx_handle_register");
  ReleaseFn release = (ReleaseFn)dlsym(library, "kvx_handle_release");
  if (!recognise || !reg || !release) return 4;
  const long width = atol(argv[3]), height = atol(argv[4]);
  unsigned char* pixels = malloc((size_t)(width * height));
  FILE* f = fopen(argv[2], "rb");
  if (!pixels || !f || fread(pixels, 1, (size_t)(width * height), f) != (size_t)(width * height)) return 5;
  fclose(f);
  MicrImage image;
  memset(&image, 0, sizeof image);
  image.pixels = reg(pixels, (uint32_t)(width * height));
  image.width = (int32_t)width;
  image.height = (int32_t)height;
  image.first_row = atoi(argv[5]);
  image.right_margin = (int16_t)atoi(argv[6]);
  MicrArea area;
  memset(&area, 0, sizeof area);
  area.start_row = atoi(argv[7]);
  area.end_row = atoi(argv[8]);
  char text[129];
  memset(text, 0, sizeof text);
  Result results[128];
  uint8_t rejects = 0;
  const int32_t rc = recognise(&image, &area, text, results, &rejects);
  printf("rc=%d rejects=%d text=[%s]\n", rc, rejects, text);
  release(image.pixels);
  free(pixels);
  dlclose(library);
  return 0;
}
