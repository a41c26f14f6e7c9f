// The package's message strings, one shared identifier space for the user-interface library,
// both language monitors and the tray client. LoadStringW reads this table.
#include <rkplatform/resource.h>

// Maps numeric ids to fixed UTF-16 message texts, each entry pairing an id with a u"" literal, and
// exports the array together with its entry count. Ids are unique and listed in ascending order.
// They are not always the printer's error code: 48 carries code 41 and 51 carries code 44, while
// 54 and 67 to 69 match their codes. Some texts appear under more than one id (32 and 520, 33 and
// 521, 509 and 2088). Each is a separate entry, so editing one leaves the other unchanged. Line
// breaks are embedded in the literals as \n, and in places as \r\n.
RKAPI const RK_STRING_RESOURCE rk_string_table[] = {
    {2, u"An error has occurred at the printer.\r\n\r\nThe printer is either OUT OF CARD or OUT OF RIBBON.\nCorrect the error and press the Printer button to continue.\nPress Cancel button to cancel the current operation."}, // USB monitor: error not found in its table
    {4, u"\nThe Printer is OUT OF RIBBON!\nCorrect the error and press the printer button to continue.\nPress OK to cancel the current job."},
    {6, u"\nMECHANICAL ERROR!\nCheck for evidence of Card jam.\nClear the error and press the printer button to continue.\nPress OK to cancel the current operation."},
    {7, u"\nA SYNTAX ERROR has occurred at the printer!.\nPress OK to cancel the current operation."},
    {8, u"\nPRINT HEAD IS OPEN!\nClose the printhead and press the printer button to continue.\nPress  OK  to cancel the current job."},
    {12, u"\nENCODING ERROR!\nAn error has occured during the Encoding process.\nSelect the printer button to clear the error.\nSelect OK to cancel the current job."},
    {13, u"\nREADING ERROR!\nAn error has occured during the Reading process.\nPress the printer button to clear the error.\nPress OK to cancel the current job."},
    {14, u"\nMAGNETIC ERROR\nPress the printer button to clear the error.\nPress OK to cancel the current job."},
    {15, u"\nLID OPEN!\nThe printer Lid is open.\nThe Lid covering the print engine and flipper must be closed\nbefore resuming operation.\nAfter closing the Lid, press the Printer button to Continue.\nPress the OK button to cancel the print job."},
    {16, u"\nFLASH ERROR!\nPress the printer button to clear the error.\nPress OK to cancel the current job."},
    {17, u"\nNO ACCESS!\nPress the printer button to clear the error.\nPress OK to cancel the current job."},
    {20, u"\nMagnetic Encoder Mechanical Error!\nPress OK to cancel the current operation."},
    {21, u"\nMagnetic Encoder Card Jam or Encoder Malfunction!\nPress OK to cancel the current operation."},
    {28, u"\nThe ribbon is broken or the ribbon has not been properly loaded\nin the printer."},
    {31, u"\nThe feeder is Empty.\nLoad cards in feeder and try again, or \nPress OK to cancel the current operation."},
    {32, u"\nCard is present in the Encoder!"},
    {33, u"\nCard is not present in the Encoder!"},
    {34, u"\nCOMMAND ERROR!\nSelect OK button to cancel the current operation."},
    {35, u"\nInvalid Coordinates!"},
    {47, u"\nInvalid data or invalid parameters have been entered!\nPress OK to cancel the current operation."},
    {48, u"\nMAGNETIC ENCODER WRITE ERROR!\nThe magnetic stripe could not be written.\nPress OK to cancel the current operation."}, // code 41 MAG_ENCODER_WRITE
    {51, u"\nMagnetic Encoder is not responding!\nPress OK to cancel the current operation."}, // code 44 MAG_ENCODER_NOT_RESPONDING
    {53, u"Please  remove ribbon to continue with current  process"},
    {54, u"\nSEQUENCE ERROR!\nThe printer received a command out of sequence.\nPress OK to cancel the current job."}, // code 54 SEQUENCE ERROR
    {57, u"There is error reading or writing from printer.\nPlease power cycle the printer.\nDelete any jobs from spooler."}, // network monitor: printer unreachable
    {59, u"Printer is offline.\nJob is deleted from spooler."},
    {67, u"\nUHF WRITE ERROR!\nThe UHF RFID tag of the card could not be written.\nPress OK to cancel the current job."}, // code 67 UHF WRITE ERROR
    {68, u"\nUHF READ ERROR!\nThe UHF RFID tag of the card could not be read.\nPress OK to cancel the current job."}, // code 68 UHF READ ERROR
    {69, u"\nUHF COMMUNICATION ERROR!\nThe printer cannot communicate with its UHF RFID encoder.\nPress OK to cancel the current job."}, // code 69, USB and network monitors
    {200, u"rkhlp.chm"}, // help file in the driver directory (user interface)
    {502, u"Error openning file."},
    {503, u"Error allocating memory."},
    {509, u"Unable to obtain file size.Cannot continue with Firmware Download"},
    {510, u"An error has occurred at the printer.\r\n\r\nThe printer is either OUT OF CARD or OUT OF RIBBON.\nCorrect the error OR press the OK button to cancel the current operation."}, // network monitor: error not found in its table
    {511, u"\nA SYNTAX ERROR has occurred at the printer!\nThis may be caused because of loss of communication\nwith the printer or because of encoding Errors.\n\nPress OK to cancel the current operation."},
    {512, u"\nMECHANICAL ERROR!\nCheck for evidence of Card jam.\nClear the error and press the printer button to continue.\nor Press OK to cancel the current operation."},
    {513, u"Ribbon low Alert!\nRemaining ribbon count is : "},
    {514, u"\nThere is either no ribbon or an unknown ribbon is installed in the printer.\nPlease ensure that proper ribbon is installed."},
    {515, u"Error reading from file."},
    {516, u"Error reading from printer."},
    {517, u"Error writing to printer."},
    {518, u"\nThe Printer is out of ribbon or the ribbon has broken.\nCorrect the error to continue \n orPress OK to cancel the current job."},
    {519, u"\nThe printer is Out of Cards.\nLoad cards to continue \n\n or Press OK to cancel the current job."},
    {520, u"\nCard is present in the Encoder!"},
    {521, u"\nCard is not present in the Encoder!"},
    {522, u"\nPrinthead is open.\nClose the printhead to continue \n\n or Press OK to cancel the current job."},
    {523, u"Please  remove ribbon to continue with current  process."},
    {524, u"\nCommand Error.\nPress the printer button to clear the error \n\n or Press OK to cancel the current job."},
    {525, u"\nCheck Ribbon.\nLoad correct ribbon to continue \n\n or Press OK to cancel the current job."},
    {526, u"\nParameter Syntax Error.\nPress the Printer button to continue \n\n or Press OK to cancel the current job."},
    {527, u"\nMagnetic Encoder write  Error.\nPress OK to cancel the current job."},
    {528, u"\nReading Error.\nAn error has occured during the Reading process.\nPress the printer button to clear the error or Press OK to cancel the current job."},
    {529, u"\nMagnetic Encoder is not responding!\nPress OK to cancel the current job."},
    {530, u"\nBlank Track.\nPress the printer button to clear the error \n\n or Press OK to cancel the current job."},
    {531, u"\nRotation Error!\nClear the error and press the printer button to continue \n\n or Press OK to cancel the current job."},
    {532, u"\nEncoding Error.\nAn error has occured during the Encoding process.\nSelect the printer button to clear the error \n\n or Presst OK to cancel the current job."},
    {533, u"\nMagnetic  Error.\nPress the printer button to clear the error \n\n or Press OK to cancel the current job."},
    {534, u"\nCover Open.\nClose Cover to continue \n\n or Press OK to cancel the current job."},
    {535, u"\nNo Access.\nPress the printer button to clear the error \n\n or Press OK to cancel the current job."},
    {536, u"\nFlash Error.\nPress the printer button to clear the error \n\n or Press OK to cancel the current job."},
    {538, u"\nJob completed.Remove Card or press OK to Cancel next operation."},
    {539, u"\nSequence Error.\nPress OK to Cancel the current job."},
    {540, u"\nProx Error.\nPress OK to Cancel the current job."},
    {541, u"\nContact Data Error.\nPress OK to Cancel the current job."},
    {542, u"\nProx Data Error.\nPress OK to Cancel the current job."},
    {545, u"\nUHF Write Encoding Error.\nPress OK to Cancel the current job."},
    {546, u"\nUHF Read Encoding Error.\nPress OK to Cancel the current job."},
    {547, u"Card Printer Error"}, // caption of the network monitor's messages
    {2009, u"Verlane Pellora Class Printer"}, // caption of the user interface's message boxes
    {2019, u"System Error"}, // user interface
    {2070, u"Invalid Character for encoding"},
    {2071, u"Exceeding number of characters that could be encoded on track"},
    {2072, u"Offset could not be more than 24."},
    {2077, u"No data to encode."},
    {2079, u"Firmware DownLoaded Successfully..."},
    {2080, u"Updating Memory...Please wait..."},
    {2081, u"Firmware downloading...Please wait..."},
    {2086, u"Error in downloading firmware"},
    {2087, u"Error opening bin file"}, // user interface (firmware download) and USB monitor
    {2088, u"Unable to obtain file size.Cannot continue with Firmware Download"}, // user interface (firmware download) and USB monitor
    {2089, u"Error reading from bin file"},
    {2099, u"Incorrect  firmware file.\nPlease select correct firmware file."},
    {2100, u"The Bitmap must be a monochrome(1 bpp)."},
    {2131, u"You have entered an invalid value.Enter a valid count."},
    {2133, u"Please wait until the printer Resets and Initializes.\n"},
    {2138, u"Invalid coordinates."},
    {2140, u"File sent successfully."},
    {2141, u"Error sending file."},
    {2142, u"Sending file...Please wait..."},
    {2146, u"File selected. Press Send File to send it to the printer."}, // Tools, Send File: status once a file is chosen
    {2206, u"Low ribbon Alert!\nPlease be ready to replace the ribbon soon."},
    {2207, u"\nRotation Error!\nClear the error and press the printer button to continue.\nPress OK to cancel the current operation."},
    {2208, u"\nCheck Ribbon!\nLoad correct ribbon.\nPress OK to cancel the current operation."},
    {2209, u"There is either no ribbon or an unknown ribbon installed in the printer.\nPlease install the proper ribbon in the printer."},
    {2210, u"Unable to open the command file or to obtain its size.\nNo command was sent to the printer."}, // command file: open or size failed
    {2211, u"Failed to allocate memory for the command file.\nNo command was sent to the printer."}, // command file: allocation failed
    {2212, u"Error reading from the command file.\nNo command was sent to the printer."}, // command file: read failed
    {2213, u"The printer did not answer a command of the command file.\nThe remaining commands were not sent."}, // command file: no reply after 4 reads
    {2214, u"Error writing a command of the command file to the printer.\nThe remaining commands were not sent."}, // command file: write failed
    {2541, u"Card Printer Alert"}, // caption of the USB monitor's error and low-ribbon messages
    {2542, u"Printer Offline"}, // caption of message 59
    {8136, u"Unable to communicate with the printer.\nCheck that the printer is switched on and connected to the computer."}, // USB monitor: status request could not be written
};

// The count is the array's total byte size divided by the size of one entry, evaluated at compile
// time. Adding or removing an entry in the table above therefore updates it without further edits.
// The division is exact because both sizes come from the same element type.
RKAPI const UINT rk_string_count = static_cast<UINT>(sizeof(rk_string_table) / sizeof(rk_string_table[0]));
