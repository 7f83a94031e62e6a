#!/usr/bin/python3
"""The peer of bench_notify_delay: Python's smtplib sends the same mail as the mail thread (the
subject, a short body, the picture as "image.jpg") over STARTTLS, verified against the CA, and
AUTH LOGIN, COUNT times one after the other. Prints "START <wall clock>" before each mail's
connection.

  smtp_delay_client.py PORT CA_FILE USER PASSWORD JPEG_FILE COUNT
"""
import smtplib
import ssl
import sys
import time
from email.message import EmailMessage


def main():
    port, ca, user, password, jpeg, count = sys.argv[1:7]
    context = ssl.create_default_context(cafile=ca)
    picture = open(jpeg, "rb").read()
    for _ in range(int(count)):
        message = EmailMessage()
        message["Subject"] = "Motion Detected: Yard"
        message["From"] = user
        message["To"] = user
        message.set_content("Hello,\r\n\r\nmotion on camera: Yard.\r\n")
        message.add_attachment(picture, maintype="image", subtype="jpeg", filename="image.jpg")
        print("START %.6f" % time.time(), flush=True)
        client = smtplib.SMTP("127.0.0.1", int(port), timeout=60)
        client.starttls(context=context)
        client.ehlo()
        client.login(user, password, initial_response_ok=False)
        client.send_message(message)
        client.quit()


if __name__ == "__main__":
    main()
