/* A C host of DeviceInfoParser: asks what a capture application asks, from ./DeviceInfo.
 *
 *   host [DEVICE_PATH [KEY [ENDPOINT_NAME]]]
 *
 * Lists every device id, then asks setting KEY (default FriendlyName) of the device behind
 * DEVICE_PATH and, with ENDPOINT_NAME, of the device behind that audio endpoint. Exits 0 when
 * every answer was true, 1 when one was false, 2 when no parser object could be had.
 *
 * Build it against an installed tree:
 *   cc -std=c99 host.c $(pkg-config --cflags --libs DeviceInfoParser) -o host
 * When an answer is false, run it again with DEVICEINFO_DEBUG=2 to see why.
 */
#include <DeviceInfoParser.h>
#include <DeviceInfoParserVersion.h>

#include <stdio.h>

int main(int argc, char** argv)
{
    static char szDefaultPath[] = "\\\\?\\usb#vid_2e4a&pid_0c45&mi_00#6&1a2b3c4d&0&0000";
    static char szDefaultKey[] = "FriendlyName";
    char* pszPath = argc > 1 ? argv[1] : szDefaultPath;
    char* pszKey = argc > 2 ? argv[2] : szDefaultKey;
    char* pszEndpoint = argc > 3 ? argv[3] : NULL;
    char szOut[4096];
    int nStatus = 0;
    CDeviceInfoParser* pParser;

    printf("DeviceInfoParser %s\n", DEVICEINFOPARSER_VERSION_TEXT);
    pParser = CreateInstance();
    if (pParser == NULL) {
        fprintf(stderr, "host: no parser object\n");
        return 2;
    }

    /* The first question loads the table from ./DeviceInfo. */
    if (GetAllDevicePnpId(pParser, szOut, (int)sizeof szOut)) {
        printf("ids: %s\n", szOut);
    } else {
        printf("ids: (false)\n");
        nStatus = 1;
    }
    if (GetDeviceInfo(pParser, pszPath, pszKey, szOut, (int)sizeof szOut)) {
        printf("%s: %s\n", pszKey, szOut);
    } else {
        printf("%s: (false)\n", pszKey);
        nStatus = 1;
    }
    if (pszEndpoint != NULL) {
        if (GetAudioDeviceInfo(pParser, pszEndpoint, pszKey, szOut, (int)sizeof szOut)) {
            printf("%s of the endpoint: %s\n", pszKey, szOut);
        } else {
            printf("%s of the endpoint: (false)\n", pszKey);
            nStatus = 1;
        }
    }
    /* A reload on demand: true when every section and line of the file could be used. */
    if (!UpdateDeviceInfo(pParser)) {
        printf("reload: (false)\n");
        nStatus = 1;
    }

    DisposeInstance(pParser);
    return nStatus;
}
