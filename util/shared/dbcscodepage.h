// Private to the double-byte source set and its tests: forgets the lead-byte
// ranges, so the next call reads the code page setting again.
#ifndef VEQU_DBCSCODEPAGE_H
#define VEQU_DBCSCODEPAGE_H

#ifdef __cplusplus
extern "C" {
#endif

void vequdbcsReloadCodePage(void);

#ifdef __cplusplus
}
#endif

#endif
