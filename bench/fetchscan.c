/* One item's work in plain C, the baseline for the collector: fetch URL into
 * dump.htm through libcurl in reads of at most 4096 bytes, map the file, cut
 * the value with memmem, print it and remove the file.
 *
 *   fetchscan URL FIRST FROM TO
 */
#define _GNU_SOURCE
#include <curl/curl.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

static size_t to_file(char* data, size_t size, size_t count, void* file)
{
    return fwrite(data, size, count, file) * size;
}

/* What follows the first occurrence of marker in [*text, end), or NULL. */
static const char* after(const char* text, const char* end, const char* marker)
{
    const size_t length = strlen(marker);
    const char* found = length ? memmem(text, (size_t)(end - text), marker, length) : NULL;
    return found ? found + length : NULL;
}

int main(int argc, char** argv)
{
    if (argc != 5) {
        fprintf(stderr, "usage: fetchscan URL FIRST FROM TO\n");
        return 2;
    }
    FILE* file = fopen("dump.htm", "wb");
    CURL* curl = curl_easy_init();
    if (!file || !curl)
        return 1;
    curl_easy_setopt(curl, CURLOPT_URL, argv[1]);
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, 4096L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, to_file);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, file);
    const CURLcode fetched = curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    if (fclose(file) != 0 || fetched != CURLE_OK)
        return 1;

    int status = 1;
    const int fd = open("dump.htm", O_RDONLY);
    struct stat info;
    if (fd >= 0 && fstat(fd, &info) == 0 && info.st_size > 0) {
        const char* page = mmap(NULL, (size_t)info.st_size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (page != MAP_FAILED) {
            const char* end = page + info.st_size;
            const char* from = after(page, end, argv[2]);
            const char* value = from ? after(from, end, argv[3]) : NULL;
            const char* stop = value ? after(value, end, argv[4]) : NULL;
            if (stop) {
                printf("%.*s\n", (int)(stop - strlen(argv[4]) - value), value);
                status = 0;
            }
            munmap((void*)page, (size_t)info.st_size);
        }
    }
    if (fd >= 0)
        close(fd);
    unlink("dump.htm");
    return status;
}
