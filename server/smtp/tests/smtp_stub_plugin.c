/* A recipient-check plug-in for the SMTP server's tests. The first line of the message chooses
   what it does: "X-Stub: rewrite", "fail", "none", "shorten", "grow" or "hostile". */
#include <stdint.h>
#include <string.h>

struct Entry {
  char address[81];
  char mailbox[81];
};

static int starts(const char* data, int32_t len, const char* word) {
  const size_t n = strlen(word);
  return (size_t)len >= 8 + n && memcmp(data, "X-Stub: ", 8) == 0 && memcmp(data + 8, word, n) == 0;
}

int32_t CheckRecipients(char* data, int32_t* len, struct Entry* entries, int32_t* count,
                        int32_t* changed) {
  if (starts(data, *len, "rewrite")) {
    memset(entries, 0, sizeof(struct Entry) * 2);
    strcpy(entries[0].address, "changed@example.com");
    strcpy(entries[0].mailbox, "beta");
    strcpy(entries[1].address, "out@remote.example");
    strcpy(entries[1].mailbox, " outbox");
    *count = 2;
    *changed = 1;
    return 0;
  }
  if (starts(data, *len, "fail")) {
    *count = 0;
    *changed = 1;
    return 1;
  }
  if (starts(data, *len, "none")) {
    *count = 0;
    *changed = 1;
    return 0;
  }
  if (starts(data, *len, "shorten")) {
    *len = 14; /* "X-Stub: shorte" */
    return 0;
  }
  if (starts(data, *len, "grow")) {
    memcpy(data + *len, "\r\nEXTRA", 7);
    *len += 7;
    return 0;
  }
  if (starts(data, *len, "hostile")) {
    memset(entries[0].address, 'A', 81); /* no terminating zero */
    strcpy(entries[0].mailbox, "beta");
    *count = 1000;
    *len = 0x7fffffff;
    *changed = 1;
    return 0;
  }
  return 0;
}
