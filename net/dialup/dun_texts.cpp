// Texts of dial-up connection states and error numbers, and the layouts of the dial-up lists.
#include <array>

#include "net/dialup/dun.h"
#include "net/dialup/dun_backend.h"
#include "net/text.h"

namespace net {
namespace {

// Errors 600 to 753, one row each.
constexpr std::array<const char*, 154> kErrors = {
    "An operation is pending",                                                            // 600
    "The port handle is invalid",                                                         // 601
    "The port is already open",                                                           // 602
    "Caller's buffer is too small",                                                       // 603
    "Wrong information specified",                                                        // 604
    "Cannot set port information",                                                        // 605
    "The port is not connected",                                                          // 606
    "The event is invalid",                                                               // 607
    "The device does not exist",                                                          // 608
    "The device type does not exist",                                                     // 609
    "The buffer is invalid",                                                              // 610
    "The route is not available",                                                         // 611
    "The route is not allocated",                                                         // 612
    "Invalid compression specified",                                                      // 613
    "Out of buffers",                                                                     // 614
    "The port was not found",                                                             // 615
    "An asynchronous request is pending",                                                 // 616
    "The port or device is already disconnecting",                                        // 617
    "The port is not open",                                                               // 618
    "The port is disconnected",                                                           // 619
    "There are no endpoints",                                                             // 620
    "Cannot open the phone book file",                                                    // 621
    "Cannot load the phone book file",                                                    // 622
    "Cannot find the phone book entry",                                                   // 623
    "Cannot write the phone book file",                                                   // 624
    "Invalid information found in the phone book",                                        // 625
    "Cannot load a string",                                                               // 626
    "Cannot find a key",                                                                  // 627
    "The port was disconnected",                                                          // 628
    "The data link was terminated by the remote machine",                                 // 629
    "The port was disconnected due to hardware failure",                                  // 630
    "The port was disconnected by the user",                                              // 631
    "The structure size is incorrect",                                                    // 632
    "The port is already in use or is not configured for Remote Access dial out",         // 633
    "Cannot register your computer on the remote network",                                // 634
    "Unknown error",                                                                      // 635
    "The wrong device is attached to the port",                                           // 636
    "The string could not be converted",                                                  // 637
    "The request has timed out",                                                          // 638
    "No asynchronous net available",                                                      // 639
    "A NetBIOS error has occurred",                                                       // 640
    "The server cannot allocate NetBIOS resources needed to support the client",          // 641
    "One of your NetBIOS names is already registered on the remote network",              // 642
    "A network adapter at the server failed",                                             // 643
    "You will not receive network message popups",                                        // 644
    "Internal authentication error",                                                      // 645
    "The account is not permitted to log on at this time of day",                         // 646
    "The account is disabled",                                                            // 647
    "The password has expired",                                                           // 648
    "The account does not have dial-in permission",                                       // 649
    "The remote access server is not responding",                                         // 650
    "The modem (or other connecting device) has reported an error",                       // 651
    "Unrecognized response from the device",                                              // 652
    "A macro required by the device was not found in the device section",                 // 653
    "A command or response in the device section refers to an undefined macro",           // 654
    "The message macro was not found in the device section",                              // 655
    "The defaultoff macro contains an undefined macro",                                   // 656
    "The device file could not be opened",                                                // 657
    "The device name in the device file is too long",                                     // 658
    "The device file refers to an unknown device name",                                   // 659
    "The device file contains no responses for a command",                                // 660
    "The device file is missing a command",                                               // 661
    "Tried to set a macro not listed in the device section",                              // 662
    "The device file refers to an unknown device type",                                   // 663
    "Cannot allocate memory",                                                             // 664
    "The port is not configured for Remote Access",                                       // 665
    "The modem (or other connecting device) is not functioning",                          // 666
    "Cannot read the device file",                                                        // 667
    "The connection dropped",                                                             // 668
    "The usage parameter in the device file is invalid",                                  // 669
    "Cannot read the section name from the device file",                                  // 670
    "Cannot read the device type from the device file",                                   // 671
    "Cannot read the device name from the device file",                                   // 672
    "Cannot read the usage from the device file",                                         // 673
    "Cannot read the maximum connection rate from the device file",                       // 674
    "Cannot read the maximum carrier rate from the device file",                          // 675
    "The line is busy",                                                                   // 676
    "A person answered instead of a modem",                                               // 677
    "There is no answer",                                                                 // 678
    "Cannot detect carrier",                                                              // 679
    "There is no dial tone",                                                              // 680
    "General error reported by the device",                                               // 681
    "Error writing the section name",                                                     // 682
    "Error writing the device type",                                                      // 683
    "Error writing the device name",                                                      // 684
    "Error writing the maximum connection rate",                                          // 685
    "Error writing the maximum carrier rate",                                             // 686
    "Error writing the usage",                                                            // 687
    "Error writing the default-off",                                                      // 688
    "Error reading the default-off",                                                      // 689
    "The device file is empty",                                                           // 690
    "Access denied because username and/or password is invalid on the domain",            // 691
    "Hardware failure in the port or attached device",                                    // 692
    "Not a binary macro",                                                                 // 693
    "The device control block was not found",                                             // 694
    "ERROR_STATE_MACHINES_NOT_STARTED",                                                   // 695
    "The state machines are already started",                                             // 696
    "A partial response is looping",                                                      // 697
    "A response keyname in the device file is not in the expected format",                // 698
    "The device response caused a buffer overflow",                                       // 699
    "The expanded command in the device file is too long",                                // 700
    "The device moved to a connection rate the port does not support",                    // 701
    "Unexpected response from the device",                                                // 702
    "The connection needs information from you, which cannot be asked here",              // 703
    "Invalid callback number",                                                            // 704
    "Invalid authorization state",                                                        // 705
    "Error writing the initial connection rate",                                          // 706
    "X.25 diagnostic indication",                                                         // 707
    "The account has expired",                                                            // 708
    "Error changing the password on the domain",                                          // 709
    "Serial overrun errors were detected while communicating with the modem",             // 710
    "DUNMan initialization failure.  Check the event log",                                // 711
    "The biplex port is initializing. Wait a few seconds and redial",                     // 712
    "No active ISDN lines are available",                                                 // 713
    "No ISDN channels are available to make the call",                                    // 714
    "Too many errors occurred because of poor phone line quality",                        // 715
    "The remote access IP configuration is unusable",                                     // 716
    "No IP addresses are available in the static pool",                                   // 717
    "Timed out waiting for a valid response from the remote PPP peer",                    // 718
    "The PPP session was terminated by the remote machine",                               // 719
    "No PPP control protocols configured",                                                // 720
    "The remote PPP peer is not responding",                                              // 721
    "The PPP packet is invalid",                                                          // 722
    "The phone number, including prefix and suffix, is too long",                         // 723
    "The IPX protocol cannot dial out on the port",                                       // 724
    "The IPX protocol cannot dial in on the port",                                        // 725
    "The IPX protocol cannot be used for dial out on more than one port",                 // 726
    "Cannot access the TCP/IP configuration",                                             // 727
    "The system cannot find an IP adapter",                                               // 728
    "SLIP cannot be used unless the IP protocol is installed",                            // 729
    "Computer registration is not complete",                                              // 730
    "The protocol is not configured",                                                     // 731
    "The PPP negotiation is not converging",                                              // 732
    "The PPP control protocol for this network protocol is not available on the server",  // 733
    "The PPP link control protocol was terminated",                                       // 734
    "The requested address was rejected by the server",                                   // 735
    "The remote computer terminated the control protocol",                                // 736
    "Loopback was detected",                                                              // 737
    "The server did not assign an address",                                               // 738
    "The authentication protocol required by the remote server cannot use the Windows NT "
    "encrypted password.  Redial, entering the password explicitly",      // 739
    "Invalid TAPI configuration",                                         // 740
    "The local computer does not support the required encryption type",   // 741
    "The remote computer does not support the required encryption type",  // 742
    "The remote computer requires encryption",                            // 743
    "The IPX network number assigned by the remote server conflicts",     // 744
    "ERROR_INVALID_SMM",                                                  // 745
    "ERROR_SMM_UNINITIALIZED",                                            // 746
    "ERROR_NO_MAC_FOR_PORT",                                              // 747
    "ERROR_SMM_TIMEOUT",                                                  // 748
    "ERROR_BAD_PHONE_NUMBER",                                             // 749
    "ERROR_WRONG_MODULE",                                                 // 750
    "Invalid callback number.  Only the characters 0 to 9, T, P, W, (, ), -, @, and space are "
    "allowed in the number",                                     // 751
    "A syntax error was encountered while processing a script",  // 752
    "The connection could not be disconnected because it was created by the Multi-Protocol "
    "Router",  // 753
};

}  // namespace

std::string NetDUNStateText(int32_t state) {
  static constexpr const char* kLow[] = {"",
                                         "Port Opened",
                                         "Connecting to Device",
                                         "Device Connected",
                                         "All Devices Connected",
                                         "Authenticating",
                                         "Auth Notify",
                                         "Auth Retry",
                                         "Auth Callback",
                                         "Auth ChangePassword",
                                         "Auth Project",
                                         "Auth LinkSpeed",
                                         "Auth Ack",
                                         "ReAuthenticating",
                                         "Authenticated",
                                         "Prepare For Callback",
                                         "Wait For Modem Reset",
                                         "Wait For Callback",
                                         "Projected",
                                         "Start Authentication",
                                         "Call back Complete",
                                         "Log onto Network",
                                         "Sub Entry Connected",
                                         "Sub Entry Disconnected"};
  static constexpr const char* kPaused[] = {"Interactive", "Retry Authentication",
                                            "Callback Set By Caller", "Password Expired"};
  if (state >= 0 && state <= 23) return kLow[state];
  if (state >= 4096 && state <= 4099) return kPaused[state - 4096];
  if (state == DUN_StateConnected) return "Connected";
  if (state == DUN_StateDisconnected) return "Disconnecting";
  return Cat("Unknown State [", state, "]");
}

std::string NetDUNErrorText(int32_t error) {
  if (error == 0) return "";
  if (error >= 600 && error <= 753) return kErrors[size_t(error - 600)];
  if (error == 123) return "Invalid Entry Name";
  return Cat("Unknown DUN Error [", error, "]");
}

// The object's own table: the layer's texts with one leading blank, and its library numbers.
std::string NetDUN::InterpretError() {
  if (ERROR == 0) return "";
  if (ERROR == 711) return " RasMan initialization failure.  Check the event log";
  if (ERROR >= 600 && ERROR <= 739) return Cat(" ", NetDUNErrorText(ERROR));
  switch (ERROR) {
    case 123:
      return "Invalid Entry Name";
    case NETERR_NoPhoneBookEntry:
      return "No Phone Book Entry. You need a Phone Book Entry before you can dial";
    case NETERR_DUNNotRegistered:
      return "The DUN Object is not in the DLL queue";
    case NETERR_DUNBusy:
      return "The DUN Object is busy opening another DUN connection";
    default:
      return "unknown DUN (DialUp) error";
  }
}

const rt::RecordLayout& Net_DUNConnectionsQType::Layout() {
  using T = Net_DUNConnectionsQType;
  static const rt::RecordLayout layout(
      "Net:DUNConnectionsQType", sizeof(T),
      {RT_FIELD(T, ENTRYNAME), RT_FIELD(T, STATESTR), RT_FIELD(T, ERRORSTR), RT_FIELD(T, STATE),
       RT_FIELD(T, ERROR), RT_FIELD(T, IP), RT_FIELD(T, SERVERIP), RT_FIELD(T, NAME),
       RT_FIELD(T, TYPE), RT_FIELD(T, HANDLE), RT_FIELD(T, SIZE), RT_FIELD(T, WIRELACEONLYDATA)});
  return layout;
}

const rt::RecordLayout& Net_DUNEntriesQType::Layout() {
  using T = Net_DUNEntriesQType;
  static const rt::RecordLayout layout(
      "Net:DUNEntriesQType", sizeof(T),
      {RT_FIELD(T, ENTRYNAME), RT_FIELD(T, PHONENUMBER), RT_FIELD(T, COUNTRYCODE),
       RT_FIELD(T, AREACODE), RT_FIELD(T, LOCALPHONENUMBER), RT_FIELD(T, USERNAME),
       RT_FIELD(T, PASSWORD), RT_FIELD(T, DOMAIN), RT_FIELD(T, SIZE)});
  return layout;
}

const rt::RecordLayout& Net_DUNDevicesQType::Layout() {
  using T = Net_DUNDevicesQType;
  static const rt::RecordLayout layout("Net:DUNDevicesQType", sizeof(T),
                                       {RT_FIELD(T, DEVICETYPE), RT_FIELD(T, DEVICENAME)});
  return layout;
}

}  // namespace net
