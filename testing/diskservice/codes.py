"""Result codes the service answers with in "X-Velkrin-Message-Status"."""

SUCCESS = 200
FAILURE = 3
NOT_FOUND = 8
EXISTS = 9
BAD_ARGUMENT = 10
INVALID_PATH = 11
INVALID_NAME = 12
FILE_COUNT = 16
FOLDER_DEPTH = 17
SPACE = 18
FILE_TOO_LARGE = 19
BUSY_TRANSFER = 20
FOLDER_UP_TO_DATE = 1018
FOLDER_MISSING = 1019
ALREADY_HELD = 1022
PART_HELD = 1023


class ServiceError(Exception):
    """A request the service refuses; `code` goes into the answer's message status."""

    def __init__(self, code):
        super().__init__(code)
        self.code = code
