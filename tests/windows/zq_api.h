// The library's 23 exports as one table of function pointers, so that the
// same checks run over both ways a Windows caller binds the DLL: through
// the import library at load time, and by name at run time.
#pragma once

#include "zq83k.h"

#include <string>

struct ZqApi {
  int32_t(ZQ_CALL *GetDLLVersion)();
  void(ZQ_CALL *SetComEncryptMode)(int32_t);
  int32_t(ZQ_CALL *Des)(int32_t, const unsigned char *, const unsigned char *, unsigned char *);
  int32_t(ZQ_CALL *Des3)(int32_t, const unsigned char *, const unsigned char *, unsigned char *);
  int32_t(ZQ_CALL *Des3Cbc)(int32_t, const unsigned char *, const unsigned char *, unsigned char *,
                            const unsigned char *);
  int32_t(ZQ_CALL *ComInitial)(int32_t, int32_t);
  int32_t(ZQ_CALL *ComFree)();
  int32_t(ZQ_CALL *SetSocketPort)(int32_t);
  int32_t(ZQ_CALL *SearchTag)(const char *, int32_t *, unsigned char *);
  int32_t(ZQ_CALL *SearchTagByID)(int32_t, int32_t *, unsigned char *);
  int32_t(ZQ_CALL *SearchTagActive)(int32_t *, int32_t, int32_t *, unsigned char *);
  int32_t(ZQ_CALL *ChangeBaud)(int32_t, int32_t);
  int32_t(ZQ_CALL *SetReaderID)(int32_t, int32_t);
  int32_t(ZQ_CALL *GetReaderID)(int32_t);
  int32_t(ZQ_CALL *GetReaderVersion)(int32_t);
  int32_t(ZQ_CALL *GetReaderSerial)(int32_t, unsigned char *);
  int32_t(ZQ_CALL *GetReaderModel)(int32_t, unsigned char *);
  int32_t(ZQ_CALL *Buzzer)(int32_t, int32_t, int32_t, int32_t);
  int32_t(ZQ_CALL *LED)(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t);
  int32_t(ZQ_CALL *SetWorkMode)(int32_t, int32_t);
  int32_t(ZQ_CALL *SetIntervalofReadTag)(int32_t, int32_t);
  int32_t(ZQ_CALL *QueryParam)(int32_t, unsigned char *);
  int32_t(ZQ_CALL *SetReaderPower)(int32_t, int32_t);
};

// Fills api by this program's way of binding; false (with the reason in
// why) when an export cannot be bound.
bool BindZqApi(ZqApi &api, std::string &why);
// How this program binds, for its report.
const char *BindingName();
