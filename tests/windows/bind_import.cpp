// Load-time binding, as the demo does it: the calls resolve through the
// import library, and the loader fills the import table when the program
// starts. Nothing is looked up by name here.
#include "zq_api.h"

bool BindZqApi(ZqApi &api, std::string & /*why*/) {
  api = ZqApi{
      ZQ_GetDLLVersion,
      ZQ_SetComEncryptMode,
      DES,
      DES3,
      DES3_CBC,
      ZQ_ComInitial,
      ZQ_ComFree,
      ZQ_SetSocketPort,
      ZQ_SearchTag,
      ZQ_SearchTagByID,
      ZQ_SearchTagActive_,
      ZQ_ChangeBaud,
      ZQ_SetReaderID,
      ZQ_GetReaderID,
      ZQ_GetReaderVersion,
      ZQ_GetReaderSerial,
      ZQ_GetReaderModel,
      ZQ_Buzzer,
      ZQ_LED,
      ZQ_SetWorkMode,
      ZQ_SetIntervalofReadTag,
      ZQ_QueryParam,
      ZQ_SetReaderPower,
  };
  return true;
}

const char *BindingName() { return "import table"; }
