#ifndef TARVEX_SERVER_MAILPROGRAM_H
#define TARVEX_SERVER_MAILPROGRAM_H

// Sends a one-line mail by running the system's mail program, without a
// shell:
//
//     <program> -s <subject> -- <address>      (message on standard input)
//
// The program is the one named by the environment variable
// TARVEX_MAIL_PROGRAM (a path, or a name looked up on PATH), else "mail"
// from PATH.  The address comes after "--" so that it cannot be taken for an
// option.  Thread-safe; the child starts with the default signal mask and
// dispositions and its output goes to /dev/null.
class MailProgram {
public:
    // Exit status of the program; -1 when it could not be started, 1000 + n
    // when it was killed by signal n.
    static int send(const char* address, const char* subject, const char* message);

    // True for a plain mail address (letters, digits and "._%+-@", not
    // starting with a punctuation character).  Anything else could be read
    // by a mail program as a file name or a command to pipe into.
    static bool isPlainAddress(const char* address);

    // The program that send() runs.
    static const char* program();
};

#endif
