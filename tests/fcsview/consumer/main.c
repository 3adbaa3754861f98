/* Built against the installed filter: prints the file-type id it reads. */
#include <fcsfilter.h>
#include <stdio.h>

int main(void) {
  uint16_t id = 0;
  if (VwGetInfo(&id, VW_INFO_TYPE_IDS, 0) != 1) return 1;
  printf("%u\n", id);
  return id == FCS_FILE_TYPE_ID ? 0 : 1;
}
