#pragma once

// Every public header of the capture module.
