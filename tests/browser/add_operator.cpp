// Adds an operator to the access library's data file in a data folder, as the user form does:
//   add_operator DATA-FOLDER LOGIN PASSWORD APPLICATION LEVEL INITIAL-ACCESS
// The browser tests use it to start the program with an operator defined.
#include <cstdio>
#include <cstdlib>

#include "access/access.h"
#include "access/password_hash.h"
#include "access/security.h"
#include "rt/date.h"

int main(int argc, char** argv) {
  if (argc != 7 && argc != 8) {
    std::fprintf(stderr,
                 "usage: add_operator DATA LOGIN PASSWORD APPLICATION LEVEL INITIAL [set]\n"
                 "  set: the password was set by a supervisor and is changed at the first login\n");
    return 2;
  }
  security::SetProgramFolder(argv[1]);
  security::SecurityInit("EXEDIR", "", "EXEDIR");
  security::CreateSecurityTables();
  const int32_t app = security::RegisterApplication(argv[4]);
  const int16_t number = security::NextOperatorNumber();
  if (!security::UseOperators()) return 1;
  security::OperatorsTable& t = security::Operators();
  t.ClearBuffer();
  t.rec.LOGIN = security::StoredLogin(argv[2]);
  t.rec.PASSWORD = security::HashPassword(argv[3], true);
  t.rec.FIRSTNAME = "Test";
  t.rec.SURNAME = argv[2];
  t.rec.NUMBER = number;
  t.rec.LASTPASSWORDCHANGEDATE = argc == 8 ? 0 : rt::Today();
  const int e = t.Add();
  security::CloseOperators();
  if (e != 0) return 1;
  security::PutAccessRecord(app, number, security::kRowLevel, std::atoi(argv[5]));
  security::PutAccessRecord(app, number, security::kRowInitial, std::atoi(argv[6]));
  std::printf("operator %d\n", number);
  return 0;
}
