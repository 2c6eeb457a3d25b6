/* A libswscale.so.6 that has the library's name and identity entries but none
 * of its functions, for the loader's missing-export path. */
unsigned swscale_version(void);
const char* swscale_configuration(void);
const char* swscale_license(void);

unsigned swscale_version(void) { return 0; }
const char* swscale_configuration(void) { return ""; }
const char* swscale_license(void) { return ""; }
